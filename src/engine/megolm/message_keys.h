#ifndef KQS_ENGINE_MEGOLM_MESSAGE_KEYS_H
#define KQS_ENGINE_MEGOLM_MESSAGE_KEYS_H

#include <cstdint>

#include "engine/crypto/cipher_keys.h"
#include "engine/megolm/ratchet.h"

namespace kqs::engine::megolm {

/// The keys of the message at a ratchet's index:
/// AES_KEY || HMAC_KEY || AES_IV = HKDF(0, R(i), "MEGOLM_KEYS", 80).
CipherKeys message_keys(const Ratchet& ratchet);

}  // namespace kqs::engine::megolm

#endif
