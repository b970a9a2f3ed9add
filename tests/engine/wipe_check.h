#ifndef KQS_TESTS_ENGINE_WIPE_CHECK_H
#define KQS_TESTS_ENGINE_WIPE_CHECK_H

// The test side of the secret hygiene hook (src/engine/secret/wipe_check.h):
// this binary replaces the global operator new and delete, and every delete
// checks the secrets registered inside the freed block.

#include <cstddef>

namespace kqs::test::wipe_check {

struct Counts {
  std::size_t checked = 0;  // registered secrets found in freed blocks
  std::size_t unwiped = 0;  // of those, secrets that were not all zero
};

/// Totals since the program started.
Counts counts() noexcept;

/// Called with every heap block about to be freed, while installed; for
/// tests that look for secret-derived data left in freed memory.
using FreeObserver = void (*)(const void* block, std::size_t size);

/// Installs `observer` for its lifetime (one at a time).
class WatchFrees {
 public:
  explicit WatchFrees(FreeObserver observer) noexcept;
  ~WatchFrees();
  WatchFrees(const WatchFrees&) = delete;
  WatchFrees& operator=(const WatchFrees&) = delete;
};

/// What a piece of test code freed: the difference of the totals.
class Tally {
 public:
  Tally() noexcept : start_(counts()) {}
  std::size_t checked() const noexcept { return counts().checked - start_.checked; }
  std::size_t unwiped() const noexcept { return counts().unwiped - start_.unwiped; }

 private:
  Counts start_;
};

}  // namespace kqs::test::wipe_check

#endif
