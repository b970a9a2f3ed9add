#ifndef KQS_ENGINE_CRYPTO_HKDF_H
#define KQS_ENGINE_CRYPTO_HKDF_H

#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"

namespace kqs::engine {

/// HKDF-SHA-256 (RFC 5869): extract with `salt` (an empty salt is the RFC's
/// absent salt, 32 zero bytes, which HMAC's zero padding makes identical to
/// any all-zero salt of at most 64 bytes), then expand with `info` into
/// `size` bytes at `out` (at most 255 * 32). The caller owns and wipes `out`.
void hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::uint8_t* out,
                 std::size_t size);

}  // namespace kqs::engine

#endif
