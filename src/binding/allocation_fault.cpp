/*
 * Keeps the variable's text unparsed and walks it entry by entry on each query, so arming must
 * come before the first query.
 */
#include "binding/allocation_fault.h"

#include <cstdlib>
#include <cstring>

namespace kqs::binding {

namespace {

// The variable's text as read at load time; null when unset.
const char* armed = nullptr;

}  // namespace

void arm_allocation_faults() noexcept {
  const char* value = std::getenv("KQS_TEST_FAIL_ALLOCATION");
  armed = value != nullptr && *value != '\0' ? value : nullptr;
}

bool allocation_faults_armed() noexcept { return armed != nullptr; }

bool allocation_fault_due(const char* routine, int n) noexcept {
  if (armed == nullptr) return false;
  const std::size_t length = std::strlen(routine);
  for (const char* entry = armed; *entry != '\0';) {
    const char* end = std::strchr(entry, ',');
    if (end == nullptr) end = entry + std::strlen(entry);
    // The colon test stops a routine matching a longer name: "kqs_a" skips "kqs_ab:2". For
    // "kqs_a:2", 7 characters exceed 5 + 1, so a digit follows.
    if (static_cast<std::size_t>(end - entry) > length + 1 &&
        std::strncmp(entry, routine, length) == 0 && entry[length] == ':' &&
        std::atoi(entry + length + 1) == n) {
      return true;
    }
    entry = *end == ',' ? end + 1 : end;
  }
  return false;
}

}  // namespace kqs::binding
