#include "engine/attachment/output_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kqs::engine::attachment {

namespace {

// Below two huge pages there is little to gain.
constexpr std::size_t kMinimumSize = std::size_t{4} << 20;

}  // namespace

void prefer_huge_pages(std::uint8_t* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  if (size < kMinimumSize) return;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  // madvise takes whole pages: advise only the pages that lie entirely
  // inside the buffer, so no neighbouring allocation is affected.
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + mask) & ~mask;
  const std::uintptr_t end = (start + size) & ~mask;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kqs::engine::attachment
