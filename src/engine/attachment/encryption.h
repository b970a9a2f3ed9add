#ifndef KQS_ENGINE_ATTACHMENT_ENCRYPTION_H
#define KQS_ENGINE_ATTACHMENT_ENCRYPTION_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/attachment/cipher.h"
#include "engine/bytes.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine::attachment {

/// The key and IV of one encrypted file.
struct AttachmentKeys {
  SecretArray<kAttachmentKeySize> key;
  std::array<std::uint8_t, kAttachmentIvSize> iv{};  // sent with the file; not secret
};

/// A source of secure random bytes that reports failure.
using RandomSource = bool (*)(std::uint8_t* out, std::size_t size);

/// A fresh 32-byte key and an IV of 8 random bytes followed by 8 zero bytes,
/// so that the 64-bit counter of the file starts at zero. Throws
/// Error(RandomnessUnavailable) when `source` fails; nothing is retried.
AttachmentKeys new_attachment_keys(RandomSource source);

/// Encrypts `plaintext` into `out` (as long as `plaintext`; it may be the
/// same memory) and returns SHA-256 of the ciphertext. Works in chunks small
/// enough to stay in the CPU cache: each chunk is hashed right after it is
/// encrypted, so the data is read from memory once and written once.
Sha256Digest encrypt_attachment(const AttachmentKeys& keys, ByteView plaintext,
                                std::uint8_t* out);

/// True when `expected` is exactly 32 bytes and equals SHA-256 of `data`,
/// compared in constant time.
bool attachment_hash_matches(ByteView data, ByteView expected);

}  // namespace kqs::engine::attachment

#endif
