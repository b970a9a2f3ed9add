/*
 * Maps wiping, zero testing and equality onto libsodium calls, turning result codes into booleans.
 */
#include "engine/secret/wipe.h"

#include <sodium.h>

namespace kqs::engine {

void wipe(void* data, std::size_t size) noexcept {
  if (size == 0) return;
  sodium_memzero(data, size);
}

bool is_all_zero(const void* data, std::size_t size) noexcept {
  return sodium_is_zero(static_cast<const unsigned char*>(data), size) == 1;
}

bool constant_time_equal(const void* a, const void* b, std::size_t size) noexcept {
  // sodium_memcmp gives 0 or -1, so no ordering can be read from it.
  return sodium_memcmp(a, b, size) == 0;
}

}  // namespace kqs::engine
