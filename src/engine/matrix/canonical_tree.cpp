#include "engine/matrix/canonical_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/matrix/json_scalars.h"

namespace kqs::engine::matrix {

namespace dom = simdjson::dom;

namespace {

constexpr std::int64_t kMaxInteger = (std::int64_t{1} << 53) - 1;

// Writes through a pointer into a buffer of fixed size; each token checks
// its room first, and a text that would not fit is left to the exact
// reader. On this path the output is never longer than the text (no \u
// escapes, integers as plain digits), so with a buffer of the text's size
// and kTreeWriterSlack more the checks only guard the bound.
class TreeWriter {
 public:
  TreeWriter(char* buffer, std::size_t capacity, std::vector<TreeMember>& members,
             std::vector<CanonicalObject::Member>* top)
      : start_(buffer), p_(buffer), end_(buffer + capacity), members_(members), top_(top) {}

  std::size_t length() const noexcept { return static_cast<std::size_t>(p_ - start_); }

  bool value(dom::element e, int depth) {
    switch (e.type()) {
      case dom::element_type::OBJECT:
        return depth < kMaxJsonDepth && object(dom::object(e), depth + 1);
      case dom::element_type::ARRAY: {
        if (depth == kMaxJsonDepth || !room(2)) return false;
        *p_++ = '[';
        bool first = true;
        for (dom::element item : dom::array(e)) {
          if (!first) *p_++ = ',';  // room for it was checked with the last value
          first = false;
          if (!value(item, depth + 1)) return false;
        }
        *p_++ = ']';
        return true;
      }
      case dom::element_type::STRING:
        return string(std::string_view(e));
      case dom::element_type::INT64: {
        const std::int64_t v = std::int64_t(e);
        if (v > kMaxInteger || v < -kMaxInteger || !room(24)) return false;
        integer(v);
        return true;
      }
      case dom::element_type::BOOL:
        return literal(bool(e) ? std::string_view("true") : std::string_view("false"));
      case dom::element_type::NULL_VALUE:
        return literal("null");
      default:  // UINT64 (beyond 2^63) and DOUBLE
        return false;
    }
  }

 private:
  // Room for n bytes and for what is written unchecked before the next
  // check: closing brackets and separators, two for each open level.
  bool room(std::size_t n) const noexcept {
    return static_cast<std::size_t>(end_ - p_) >= n + kTreeWriterSlack;
  }

  bool literal(std::string_view word) {
    if (!room(word.size())) return false;
    std::memcpy(p_, word.data(), word.size());
    p_ += word.size();
    return true;
  }

  // Escapes take at most 6 bytes per byte.
  bool string(std::string_view s) {
    if (!room(s.size() * 6 + 2) && !room(worst_case_string(s))) return false;
    *p_++ = '"';
    const char* q = s.data();
    const char* end = q + s.size();
    while (q < end) {
      const std::size_t run = detail::plain_run(q, end);
      std::memcpy(p_, q, run);
      p_ += run;
      q += run;
      if (q < end) escape(static_cast<unsigned char>(*q++));
    }
    *p_++ = '"';
    return true;
  }

  static std::size_t worst_case_string(std::string_view s) {
    std::size_t n = 2;
    for (const char c : s) n += static_cast<unsigned char>(c) < 0x20 ? 6 : 2;
    return n;
  }

  void escape(unsigned char c) {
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
    *p_++ = '\\';
    if (e != 0) {
      *p_++ = e;
      return;
    }
    const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    std::memcpy(p_, u, 5);
    p_ += 5;
  }

  void integer(std::int64_t value) {
    char digits[24];
    const char* q = format_integer(value, digits);
    const auto n = static_cast<std::size_t>(digits + sizeof digits - q);
    std::memcpy(p_, q, n);
    p_ += n;
  }

  bool object(dom::object o, int depth) {
    const std::size_t base = members_.size();
    for (dom::key_value_pair field : o) members_.emplace_back(field.key, field.value);
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    // Names compare as bytes (std::string_view compares chars as unsigned),
    // which is code point order for UTF-8.
    std::sort(first, members_.end(),
              [](const TreeMember& a, const TreeMember& b) { return a.first < b.first; });
    for (auto it = first; it != members_.end() && it + 1 != members_.end(); ++it) {
      if (it->first == (it + 1)->first) return false;
    }
    const bool keep = depth == 1 && top_ != nullptr;
    if (!room(2)) return false;
    *p_++ = '{';
    for (std::size_t i = base; i < members_.size(); ++i) {
      if (i != base) *p_++ = ',';
      // members_ may grow below, so the member is read by index each time.
      if (!string(members_[i].first) || !room(1)) return false;
      *p_++ = ':';
      const std::size_t value_begin = length();
      if (!value(members_[i].second, depth)) return false;
      if (keep) top_->push_back({std::string(members_[i].first), value_begin, length()});
    }
    *p_++ = '}';
    members_.resize(base);
    return true;
  }

  char* const start_;
  char* p_;
  char* const end_;
  std::vector<TreeMember>& members_;
  std::vector<CanonicalObject::Member>* top_;
};

}  // namespace

bool write_canonical_tree(dom::element root, char* buffer, std::size_t capacity,
                          std::size_t& length, std::vector<TreeMember>& members,
                          std::vector<CanonicalObject::Member>* top) {
  members.clear();
  if (top != nullptr) top->clear();
  TreeWriter writer(buffer, capacity, members, top);
  if (!writer.value(root, 0)) return false;
  length = writer.length();
  return true;
}

}  // namespace kqs::engine::matrix
