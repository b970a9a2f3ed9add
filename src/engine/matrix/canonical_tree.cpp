#include "engine/matrix/canonical_tree.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/matrix/canonical_members.h"
#include "engine/matrix/json_scalars.h"
#include "engine/matrix/json_string_copy.h"

namespace kqs::engine::matrix {

namespace dom = simdjson::dom;

namespace {

constexpr std::int64_t kMaxInteger = (std::int64_t{1} << 53) - 1;

// Writes into a buffer of fixed size; each token checks its room first,
// and a text that would not fit is left to the exact reader. On this path
// the output is never longer than the text (no \u escapes, integers as
// plain digits), so with a buffer of the text's size and kTreeWriterSlack
// more the checks only guard the bound. The write position is passed along
// and returned rather than kept in the writer, where every byte stored
// through it would make the compiler reload it; a null position means the
// exact reader must decide.
class TreeWriter {
 public:
  TreeWriter(const dom::document& doc, bool escapes, char* buffer, std::size_t capacity,
             std::vector<MemberRef>& members, MemberOrderCache& cache,
             std::vector<CanonicalObject::Member>* top)
      : tape_(doc.tape.get()),
        strings_(reinterpret_cast<const char*>(doc.string_buf.get())),
        start_(buffer),
        end_(buffer + capacity),
        escapes_(escapes),
        members_(members),
        cache_(cache),
        top_(top) {}

  // Writes the root value, the tape's second word (after the root word),
  // and returns the length written, or 0 (no value is empty).
  std::size_t root() {
    if (top_ != nullptr && type_of(tape_[1]) != '{') return 0;
    const char* p = value(1, 0, start_);
    return p == nullptr ? 0 : static_cast<std::size_t>(p - start_);
  }

 private:
  static char type_of(std::uint64_t word) noexcept { return static_cast<char>(word >> 56); }
  // The index after an object or array: the low 32 bits of its word.
  static std::size_t closing(std::uint64_t word) noexcept {
    return static_cast<std::uint32_t>(word);
  }

  // The string a word refers to: its bytes in the string buffer, after
  // their 32-bit length.
  std::string_view string_of(std::uint64_t word) const noexcept {
    const char* at =
        strings_ + static_cast<std::size_t>(word & simdjson::internal::JSON_VALUE_MASK);
    std::uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return std::string_view(at + sizeof size, size);
  }

  // The index after the value at i, without writing it.
  std::size_t skip(std::size_t i) const noexcept {
    const std::uint64_t word = tape_[i];
    switch (type_of(word)) {
      case '{':
      case '[':
        return closing(word);
      case 'l':
      case 'u':
      case 'd':
        return i + 2;
      default:
        return i + 1;
    }
  }

  // Room at p for n bytes and for what is written unchecked before the
  // next check: closing brackets and separators, two for each open level.
  bool room(const char* p, std::size_t n) const noexcept {
    return static_cast<std::size_t>(end_ - p) >= n + kTreeWriterSlack;
  }

  char* value(std::size_t i, int depth, char* p) {
    const std::uint64_t word = tape_[i];
    switch (type_of(word)) {
      case '"':
        return string(string_of(word), p);
      case '{':
        return depth < kMaxJsonDepth ? object(i, depth + 1, p) : nullptr;
      case '[':
        return depth < kMaxJsonDepth ? array(i, depth + 1, p) : nullptr;
      case 'l': {
        std::int64_t v;
        std::memcpy(&v, &tape_[i + 1], sizeof v);
        if (v > kMaxInteger || v < -kMaxInteger || !room(p, 24)) return nullptr;
        return integer(v, p);
      }
      case 't':
        return literal("true", 4, p);
      case 'f':
        return literal("false", 5, p);
      case 'n':
        return literal("null", 4, p);
      default:  // 'u' (beyond 2^63) and 'd'
        return nullptr;
    }
  }

  char* literal(const char* word, std::size_t size, char* p) {
    if (!room(p, size)) return nullptr;
    std::memcpy(p, word, size);
    return p + size;
  }

  // Strings of a text without backslashes hold no byte that needs an
  // escape (raw quotes end a string and raw control characters are not
  // JSON), so they are copied as they are; otherwise the copy stops at the
  // first such byte and the rest is escaped byte by byte, out of line.
  char* string(std::string_view s, char* p) {
    const std::size_t n = s.size();
    if (!room(p, n + 2)) return nullptr;
    *p = '"';
    if (!escapes_) {
      copy_string_bytes(p + 1, s.data(), n);
      p[n + 1] = '"';
      return p + n + 2;
    }
    const std::size_t plain = copy_plain_prefix(p + 1, s.data(), n);
    p += 1 + plain;
    if (plain != n) p = escaped(s.substr(plain), p);
    if (p == nullptr) return nullptr;
    *p++ = '"';
    return p;
  }

  // At most 6 bytes out per byte in.
  [[gnu::noinline]] char* escaped(std::string_view s, char* p) {
    std::size_t worst = 0;
    for (const char c : s) worst += static_cast<unsigned char>(c) < 0x20 ? 6 : 2;
    if (!room(p, worst + 1)) return nullptr;
    const char* q = s.data();
    const char* end = q + s.size();
    while (q < end) {
      const std::size_t run = detail::plain_run(q, end);
      std::memcpy(p, q, run);
      p += run;
      q += run;
      if (q < end) p = escape(static_cast<unsigned char>(*q++), p);
    }
    return p;
  }

  static char* escape(unsigned char c, char* p) {
    static constexpr char kHex[] = "0123456789abcdef";
    char e = 0;
    switch (c) {
      case '"': e = '"'; break;
      case '\\': e = '\\'; break;
      case 0x08: e = 'b'; break;
      case 0x09: e = 't'; break;
      case 0x0A: e = 'n'; break;
      case 0x0C: e = 'f'; break;
      case 0x0D: e = 'r'; break;
      default: break;
    }
    *p++ = '\\';
    if (e != 0) {
      *p++ = e;
      return p;
    }
    const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    std::memcpy(p, u, 5);
    return p + 5;
  }

  static char* integer(std::int64_t value, char* p) {
    char digits[24];
    const char* q = format_integer(value, digits);
    const auto n = static_cast<std::size_t>(digits + sizeof digits - q);
    std::memcpy(p, q, n);
    return p + n;
  }

  char* array(std::size_t i, int depth, char* p) {
    if (!room(p, 2)) return nullptr;
    const std::size_t last = closing(tape_[i]) - 1;  // the closing word
    *p++ = '[';
    for (std::size_t j = i + 1; j != last; j = skip(j)) {
      if (j != i + 1) *p++ = ',';  // room for it was checked with the last value
      p = value(j, depth, p);
      if (p == nullptr) return nullptr;
    }
    *p++ = ']';
    return p;
  }

  // An object's members (name word, then value) are gathered, put in
  // order and written. members_ is one stack for all open objects (each
  // level's members above its parent's) that only grows, so that no
  // object allocates once it has reached its largest size; it may move
  // while a value is written, so members are read by index.
  char* object(std::size_t i, int depth, char* p) {
    const std::uint64_t word = tape_[i];
    const std::size_t last = closing(word) - 1;  // the closing word
    const bool keep = depth == 1 && top_ != nullptr;
    // One member (its count is in bits 32-55 of the word): nothing to
    // order, so its name and value are written as they come.
    if (((word >> 32) & simdjson::internal::JSON_COUNT_MASK) == 1 && !keep) {
      if (!room(p, 1)) return nullptr;
      *p++ = '{';
      p = string(string_of(tape_[i + 1]), p);
      if (p == nullptr || !room(p, 1)) return nullptr;
      *p++ = ':';
      p = value(i + 2, depth, p);
      if (p == nullptr) return nullptr;
      *p++ = '}';
      return p;
    }
    const std::size_t base = used_;
    for (std::size_t j = i + 1; j != last; j = skip(j + 1)) {
      if (used_ == members_.size()) members_.resize(2 * used_ + 16);
      MemberRef& m = members_[used_++];
      const std::string_view name = string_of(tape_[j]);
      m.name = name.data();
      m.size = name.size();
      m.prefix = name_prefix(m.name, m.size);
      m.value = j + 1;
    }
    const std::size_t n = used_ - base;
    std::uint32_t order[kRankedMembers];
    if (!order_members(members_.data() + base, n, order, cache_)) return nullptr;
    if (!room(p, 2)) return nullptr;
    *p++ = '{';
    for (std::size_t k = 0; k < n; ++k) {
      if (k != 0) *p++ = ',';
      const MemberRef& m = members_[base + (n > kRankedMembers ? k : order[k])];
      const std::string_view name(m.name, m.size);
      const std::size_t at = m.value;  // m may move while the value is written
      p = string(name, p);
      if (p == nullptr || !room(p, 1)) return nullptr;
      *p++ = ':';
      char* const value_begin = p;
      p = value(at, depth, p);
      if (p == nullptr) return nullptr;
      if (keep) {
        top_->push_back({std::string(name),
                         static_cast<std::size_t>(value_begin - start_),
                         static_cast<std::size_t>(p - start_)});
      }
    }
    *p++ = '}';
    used_ = base;
    return p;
  }

  const std::uint64_t* const tape_;
  const char* const strings_;
  char* const start_;
  const char* const end_;
  const bool escapes_;
  std::vector<MemberRef>& members_;
  MemberOrderCache& cache_;
  std::size_t used_ = 0;  // members_ in use
  std::vector<CanonicalObject::Member>* top_;
};

}  // namespace

bool write_canonical_tree(const dom::document& doc, bool escapes, char* buffer,
                          std::size_t capacity, std::size_t& length,
                          std::vector<MemberRef>& members, MemberOrderCache& cache,
                          std::vector<CanonicalObject::Member>* top) {
  if (top != nullptr) top->clear();
  length = TreeWriter(doc, escapes, buffer, capacity, members, cache, top).root();
  return length != 0;
}

}  // namespace kqs::engine::matrix
