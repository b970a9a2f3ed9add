#ifndef KQS_ENGINE_MEGOLM_MESSAGE_KEYS_H
#define KQS_ENGINE_MEGOLM_MESSAGE_KEYS_H

#include <cstdint>

#include "engine/megolm/ratchet.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine::megolm {

/// The keys of the message at a ratchet's index:
/// AES_KEY || HMAC_KEY || AES_IV = HKDF(0, R(i), "MEGOLM_KEYS", 80).
class MessageKeys {
 public:
  explicit MessageKeys(const Ratchet& ratchet);

  const std::uint8_t* aes_key() const noexcept { return bytes_.data(); }
  const std::uint8_t* hmac_key() const noexcept { return bytes_.data() + 32; }
  const std::uint8_t* iv() const noexcept { return bytes_.data() + 64; }

 private:
  SecretArray<80> bytes_;
};

}  // namespace kqs::engine::megolm

#endif
