#ifndef KQS_ENGINE_CRYPTO_FIELD25519_H
#define KQS_ENGINE_CRYPTO_FIELD25519_H

// Just enough arithmetic modulo p = 2^255 - 19 to tell whether an Edwards
// y-coordinate belongs to a point, with one exponentiation. libsodium has no
// bare point decompression; its point addition decodes both operands and
// encodes the sum, three exponentiations where this takes one. Used only on
// public keys.

#include <cstdint>

namespace kqs::engine::field25519 {

/// Whether some x satisfies -x^2 + y^2 = 1 + d x^2 y^2 for the y given as
/// 32 little-endian bytes, of which the top bit is ignored. The caller has
/// refused y >= p.
bool y_has_x(const std::uint8_t* y) noexcept;

}  // namespace kqs::engine::field25519

#endif
