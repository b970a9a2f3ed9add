/*
 * Stores a routine error's message inside the object, cutting it at kCapacity bytes.
 */
#include "binding/errors.h"

#include <algorithm>
#include <cstring>

namespace kqs::binding {

RoutineError::RoutineError(std::string_view message) noexcept
    : size_(std::min(message.size(), kCapacity)) {
  std::memcpy(text_, message.data(), size_);
}

}  // namespace kqs::binding
