/*
 * Derives one message's AES key, MAC key and IV by expanding all 128 ratchet bytes through
 * HKDF-SHA-256 and splitting the output.
 */
#include "engine/megolm/message_keys.h"

#include <string_view>

#include "engine/crypto/hkdf.h"

namespace kqs::engine::megolm {

CipherKeys message_keys(const Ratchet& ratchet) {
  SecretArray<CipherKeys::kSize> okm;
  hkdf_sha256(ByteView(), ratchet.inner().view(), ByteView(std::string_view("MEGOLM_KEYS")),
              okm.data(), okm.size());
  return split_cipher_keys(okm);
}

}  // namespace kqs::engine::megolm
