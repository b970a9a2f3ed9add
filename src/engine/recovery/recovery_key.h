#ifndef KQS_ENGINE_RECOVERY_RECOVERY_KEY_H
#define KQS_ENGINE_RECOVERY_RECOVERY_KEY_H

#include <cstddef>
#include <string_view>

#include "engine/secret/secret_array.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::recovery {

/// A 32-byte private key as users see it (a backup decryption key or a
/// secret-storage key): base58 of 0x8B 0x01 || key || parity, where parity
/// is the XOR of the 34 bytes before it, in groups of four characters
/// separated by single spaces (48 characters, 59 with the spaces).
using RecoveryKey = SecretArray<32>;
inline constexpr std::size_t kRecoveryKeyTextSize = 59;

/// The text of `key`, in a buffer that is wiped when released.
SecretBytes encode_recovery_key(const RecoveryKey& key);

/// Reads the text, ignoring all ASCII whitespace. Throws, in this order of
/// checks: Error(BadKeyCharacter) for a character outside the base58
/// alphabet, Error(BadKeyLength) unless it decodes to exactly 35 bytes,
/// Error(BadKeyPrefix) unless they start with 0x8B 0x01,
/// Error(BadKeyParity) unless the XOR of all 35 is zero.
RecoveryKey decode_recovery_key(std::string_view text);

}  // namespace kqs::engine::recovery

#endif
