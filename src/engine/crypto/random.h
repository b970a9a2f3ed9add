#ifndef KQS_ENGINE_CRYPTO_RANDOM_H
#define KQS_ENGINE_CRYPTO_RANDOM_H

#include <cstddef>
#include <cstdint>

namespace kqs::engine {

/// Fills `size` bytes from libsodium's generator (the kernel's CSPRNG). Used
/// for key generation, which has no failure result.
void random_fill(std::uint8_t* out, std::size_t size) noexcept;

/// Fills `size` bytes straight from the operating system's secure random
/// source and reports failure instead of aborting, for callers that must
/// turn an unavailable source into an error of their own.
bool os_random_fill(std::uint8_t* out, std::size_t size) noexcept;

}  // namespace kqs::engine

#endif
