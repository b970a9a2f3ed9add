#include "engine/crypto/library_call.h"

#ifdef KQS_FAULT_INJECTION

#include <cstring>

namespace kqs::engine {

namespace {
// One injected failure at a time; engine tests run on one thread.
const char* injected_operation = nullptr;
int injected_countdown = 0;
}  // namespace

void inject_library_failure(const char* operation, int count) noexcept {
  injected_operation = operation;
  injected_countdown = count;
}

bool library_failure_injected(const char* operation) noexcept {
  if (injected_operation == nullptr ||
      std::strncmp(operation, injected_operation, std::strlen(injected_operation)) != 0) {
    return false;
  }
  if (--injected_countdown > 0) return false;
  injected_operation = nullptr;
  return true;
}

}  // namespace kqs::engine

#endif
