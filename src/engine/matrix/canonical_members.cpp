#include "engine/matrix/canonical_members.h"

#include <algorithm>

namespace kqs::engine::matrix {

// Objects arrive sorted often (canonical text read back), which is checked
// first. Small objects are put in order by rank rather than by moving
// members: each pair is compared once and the comparisons decide nothing
// but counts, so there is no branch to mispredict and no member is copied
// (copying one just stored costs a store-forwarding stall).
bool detail::order_several_members(MemberRef* m, std::size_t n,
                                   std::uint32_t (&order)[kRankedMembers],
                                   MemberOrderCache& cache) {
  std::size_t k = 1;
  while (k < n && compare_members(m[k - 1], m[k]) < 0) ++k;
  if (k >= n) {
    for (std::size_t i = 0; i < n && i < kRankedMembers; ++i)
      order[i] = static_cast<std::uint32_t>(i);
    return true;
  }
  if (n > kRankedMembers) {
    std::sort(m, m + n, [](const MemberRef& a, const MemberRef& b) {
      return compare_members(a, b) < 0;
    });
    for (std::size_t i = 1; i < n; ++i) {
      if (compare_members(m[i - 1], m[i]) == 0) return false;
    }
    return true;
  }
  MemberOrderCache::Entry& known = cache.by_size[n];
  if (known.valid) {
    std::size_t i = 0;
    while (i < n && m[i].prefix == known.prefix[i]) ++i;
    if (i == n) {
      std::copy(known.order, known.order + n, order);
      return true;
    }
  }
  // A member's rank is the number of members before it, counted in a
  // register (counts kept in memory would chain every pair through a
  // store and a load). By prefix alone while the prefixes all differ (the
  // usual case: names rarely share eight bytes), else by whole names.
  std::uint32_t rank[kRankedMembers];
  bool tie = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t own = m[i].prefix;
    std::uint32_t before = 0, same = 0;
    for (std::size_t j = 0; j < n; ++j) {
      before += m[j].prefix < own;
      same += m[j].prefix == own;
    }
    rank[i] = before;
    tie |= same != 1;
  }
  if (tie) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t before = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const int c = compare_members(m[j], m[i]);
        if (c == 0 && j != i) return false;
        before += c < 0;
      }
      rank[i] = before;
    }
  }
  for (std::size_t i = 0; i < n; ++i) order[rank[i]] = static_cast<std::uint32_t>(i);
  // Only an order the prefixes decide alone is kept.
  known.valid = !tie;
  if (!tie) {
    for (std::size_t i = 0; i < n; ++i) known.prefix[i] = m[i].prefix;
    std::copy(order, order + n, known.order);
  }
  return true;
}

}  // namespace kqs::engine::matrix
