#ifndef KQS_ENGINE_CRYPTO_AES_CBC_H
#define KQS_ENGINE_CRYPTO_AES_CBC_H

#include <cstdint>

#include "engine/bytes.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine {

/// AES-256-CBC with PKCS#7 padding: the output is always 1 to 16 bytes longer
/// than the input and a multiple of 16. It has room for `spare` more bytes,
/// so that appending a tag does not move it.
Bytes aes256_cbc_encrypt(const std::uint8_t* key, const std::uint8_t* iv,
                         ByteView plaintext, std::size_t spare = 0);

/// Decrypts AES-256-CBC and removes PKCS#7 padding. Throws Error(BadPadding)
/// when the length is not a positive multiple of 16 or the padding is wrong.
/// Callers authenticate the ciphertext first, so the padding check reveals
/// nothing an attacker could exploit. The result keeps at least `spare`
/// zeroed bytes of capacity after its end, for parsers that read ahead.
SecretBytes aes256_cbc_decrypt(const std::uint8_t* key, const std::uint8_t* iv,
                               ByteView ciphertext, std::size_t spare = 0);

}  // namespace kqs::engine

#endif
