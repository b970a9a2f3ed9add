#ifndef KQS_ENGINE_MATRIX_CANONICAL_MEMBERS_H
#define KQS_ENGINE_MATRIX_CANONICAL_MEMBERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/matrix/json_string_copy.h"

namespace kqs::engine::matrix {

// Putting the members of an object in canonical order (by name, in the
// byte order of their UTF-8, which is code point order) for the fast
// writers, which gather an object's members before writing them.

/// One member of an object being written: its name (decoded, in memory the
/// writer reads from), the name's first eight bytes as a big-endian number
/// for cheap comparisons, and where its value is (a writer's own index).
struct MemberRef {
  std::uint64_t prefix;
  const char* name;
  std::size_t size;
  std::size_t value;
};

// A member name's first eight bytes as a big-endian number, zero padded,
// so that most comparisons while sorting are one integer compare. Names of
// four bytes or more are read as two words (which may overlap) without a
// loop; the bytes the words share are the same in both, so or-ing them in
// is harmless.
inline std::uint64_t name_prefix(const char* name, std::size_t size) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (size >= 8) return __builtin_bswap64(detail::load8(name));
  if (size >= 4) {
    const std::uint64_t head = __builtin_bswap32(detail::load4(name));
    const std::uint64_t tail = __builtin_bswap32(detail::load4(name + size - 4));
    return head << 32 | tail << (8 * (8 - size));
  }
#endif
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < size && i < 8; ++i) v = v << 8 | static_cast<unsigned char>(name[i]);
  return i == 0 ? 0 : v << (8 * (8 - i));
}

// Byte order of the names (code point order for UTF-8). Equal prefixes
// leave the bytes from the ninth on, then the length, to decide: zero
// padding makes a name sort before its own extensions even when they
// continue with a zero byte.
inline int compare_members(const MemberRef& a, const MemberRef& b) noexcept {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  const std::size_t common = std::min(a.size, b.size);
  if (common > 8) {
    const int c = std::memcmp(a.name + 8, b.name + 8, common - 8);
    if (c != 0) return c;
  }
  return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
}

/// Objects with up to this many members are ordered by rank (see
/// order_members), larger ones sorted in place.
inline constexpr std::size_t kRankedMembers = 16;

/// The order last found for objects of each size up to kRankedMembers,
/// with their members' prefixes: a document tends to repeat the shape of
/// its objects (every device of a key list has the same members), and an
/// object whose prefixes are those of the last one of its size, all
/// different, has that object's order. Prefixes of member names only; the
/// text is public.
struct MemberOrderCache {
  struct Entry {
    std::uint64_t prefix[kRankedMembers];
    std::uint32_t order[kRankedMembers];
    bool valid = false;
  };
  Entry by_size[kRankedMembers + 1];
};

namespace detail {
bool order_several_members(MemberRef* m, std::size_t n,
                           std::uint32_t (&order)[kRankedMembers], MemberOrderCache& cache);
}

/// Finds the order of the n members at m: sets order[k] to the index of the
/// k-th member by name (n <= kRankedMembers), or sorts them in place (n
/// larger, order left unset); false if two names are equal. Objects of one
/// member (most objects of a key list: signatures, unsigned data) are
/// settled here without a call.
inline bool order_members(MemberRef* m, std::size_t n,
                          std::uint32_t (&order)[kRankedMembers], MemberOrderCache& cache) {
  if (n <= 1) {
    order[0] = 0;
    return true;
  }
  return detail::order_several_members(m, n, order, cache);
}

}  // namespace kqs::engine::matrix

#endif
