#ifndef KQS_ENGINE_CRYPTO_PBKDF2_H
#define KQS_ENGINE_CRYPTO_PBKDF2_H

#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"

namespace kqs::engine {

/// PBKDF2-HMAC-SHA-512 (RFC 8018) of `passphrase` and `salt` with `rounds`
/// iterations (at least 1) into `size` bytes at `out`, through OpenSSL. The
/// caller bounds `rounds` (every round costs two SHA-512 compressions) and
/// owns and wipes `out`. Lengths beyond what OpenSSL takes (INT_MAX) are a
/// caller's error and throw std::length_error.
void pbkdf2_hmac_sha512(ByteView passphrase, ByteView salt, std::uint32_t rounds,
                        std::uint8_t* out, std::size_t size);

}  // namespace kqs::engine

#endif
