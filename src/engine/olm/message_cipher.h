#ifndef KQS_ENGINE_OLM_MESSAGE_CIPHER_H
#define KQS_ENGINE_OLM_MESSAGE_CIPHER_H

#include <cstdint>

#include "engine/bytes.h"
#include "engine/olm/message.h"
#include "engine/secret/secret_array.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::olm {

/// Encrypts `plaintext` under message key M_i,j and returns the complete
/// normal message (version 3) for ratchet key `ratchet_key` and index `j`,
/// its MAC truncated to 8 bytes.
Bytes seal_message(const MessageKeySecret& message_key,
                   const Curve25519PublicKey& ratchet_key, std::uint64_t chain_index,
                   ByteView plaintext);

/// Checks the MAC of a version 3 `message` under message key M in constant
/// time and only then decrypts it. Throws Error(UnsupportedVersion) for any
/// other version, Error(BadMac) for a MAC that does not verify and
/// Error(BadPadding) for a ciphertext that does not decrypt.
SecretBytes open_message(const MessageKeySecret& message_key,
                         const NormalMessage& message);

}  // namespace kqs::engine::olm

#endif
