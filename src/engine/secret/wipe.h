#ifndef KQS_ENGINE_SECRET_WIPE_H
#define KQS_ENGINE_SECRET_WIPE_H

#include <cstddef>

namespace kqs::engine {

/// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot
/// elide. The one wipe primitive of the library: every secret-holding type
/// calls it before its memory is given back.
void wipe(void* data, std::size_t size) noexcept;

/// True when `size` bytes at `data` are all zero, in constant time.
bool is_all_zero(const void* data, std::size_t size) noexcept;

/// Compares two buffers of equal length in constant time: every byte is
/// looked at whatever the outcome.
bool constant_time_equal(const void* a, const void* b, std::size_t size) noexcept;

}  // namespace kqs::engine

#endif
