#include "engine/matrix/canonical_tokens.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/matrix/json_string_copy.h"

namespace kqs::engine::matrix {

namespace {

constexpr char kMaxIntegerText[] = "9007199254740991";  // 2^53 - 1, 16 digits

static_assert(simdjson::SIMDJSON_PADDING >= 16 && kTokenWriterSlack >= 16,
              "whole-block copies read and write up to 15 bytes past a token");

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A number token that is already canonical: an integer without leading
// zeros, within +-(2^53 - 1), and not "-0".
bool canonical_integer(const char* t, std::size_t n) noexcept {
  const char* digits = t;
  if (n != 0 && *t == '-') ++digits;
  const std::size_t count = n - static_cast<std::size_t>(digits - t);
  if (count == 0 || count > 16) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(digits[i])) return false;
  }
  if (digits[0] == '0') return count == 1 && digits == t;
  return count < 16 || std::memcmp(digits, kMaxIntegerText, 16) <= 0;
}

// Records the first byte of every token (kind[k], so that the walk reads
// one small array in order rather than the text at each token's place) and
// pairs every opening bracket with its closing one (closing[k] is the
// token that closes token k), refusing unbalanced or mismatched brackets
// and nesting beyond kMaxJsonDepth.
bool index_tokens(const char* text, const std::uint32_t* at, std::uint32_t n, char* kind,
                  std::uint32_t* closing) {
  std::uint32_t open[kMaxJsonDepth];
  std::size_t depth = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const char c = text[at[k]];
    kind[k] = c;
    if (c == '{' || c == '[') {
      if (depth == kMaxJsonDepth) return false;
      open[depth++] = k;
    } else if (c == '}' || c == ']') {
      if (depth == 0 || kind[open[depth - 1]] != (c == '}' ? '{' : '[')) return false;
      closing[open[--depth]] = k;
    }
  }
  return depth == 0;
}

// Walks the tokens, checking the grammar, and writes as it goes; a null
// write position means the slower readers must decide. Every byte written
// is a byte of the text or stands for one (white space is dropped, member
// order changes nothing of the count), so what is written up to any point
// is never longer than the whole output, which is never longer than the
// text; a block copy writes at most 15 bytes past what it copies. A buffer
// of the text's size and kTokenWriterSlack holds it all, which
// write_canonical_tokens checks once.
class TokenWriter {
 public:
  TokenWriter(const char* text, const std::uint32_t* at, std::uint32_t n,
              const char* kind, const std::uint32_t* closing, char* buffer,
              std::vector<MemberRef>& members,
              MemberOrderCache& cache, std::vector<CanonicalObject::Member>* top)
      : text_(text),
        at_(at),
        n_(n),
        kind_(kind),
        closing_(closing),
        start_(buffer),
        members_(members),
        cache_(cache),
        top_(top) {}

  std::size_t root() {
    if (top_ != nullptr && kind_[0] != '{') return 0;
    const char* p = value(0, 0, start_);
    if (p == nullptr || after(0) != n_) return 0;
    return static_cast<std::size_t>(p - start_);
  }

 private:
  char first(std::uint32_t k) const noexcept { return kind_[k]; }

  // The token after the value at k.
  std::uint32_t after(std::uint32_t k) const noexcept {
    const char c = first(k);
    return c == '{' || c == '[' ? closing_[k] + 1 : k + 1;
  }

  // The text of the scalar token k: up to the next token, white space
  // dropped. (The index ends with the text's length, so the last token
  // has a next one too.)
  std::string_view token(std::uint32_t k) const noexcept {
    std::uint32_t end = at_[k + 1];
    while (end > at_[k] && is_space(text_[end - 1])) --end;
    return std::string_view(text_ + at_[k], end - at_[k]);
  }

  // Copies a token in whole blocks of 16 bytes: reading up to 15 bytes
  // past it stays within the text's padding (a token ends within the
  // text), and writing past it within the buffer's slack, where the next
  // token's bytes overwrite them.
  static char* copy(std::string_view s, char* p) {
    copy_blocks(p, s.data(), s.size());
    return p + s.size();
  }

  // A string token ends with its closing quote: the first stage found the
  // string's end, and with no backslash in the text no quote inside it
  // is escaped. What follows a string up to the next token can only be
  // white space (anything else is a token of its own).
  static bool is_string(std::string_view t) noexcept {
    return t.size() >= 2 && t.back() == '"';
  }

  // The string token k, or an empty view if it is not one. In compact text
  // the byte before the next token is the closing quote, which settles it
  // with one load; else white space is trimmed first.
  std::string_view string_token(std::uint32_t k) const noexcept {
    const std::uint32_t begin = at_[k], end = at_[k + 1];
    if (text_[end - 1] == '"' && end - begin >= 2)
      return std::string_view(text_ + begin, end - begin);
    const std::string_view t = token(k);
    return is_string(t) ? t : std::string_view();
  }

  char* string(std::uint32_t k, char* p) {
    const std::string_view t = string_token(k);
    return t.empty() ? nullptr : copy(t, p);
  }

  char* value(std::uint32_t k, int depth, char* p) {
    switch (first(k)) {
      case '"':
        return string(k, p);
      case '{':
        return depth < kMaxJsonDepth ? object(k, depth + 1, p) : nullptr;
      case '[':
        return depth < kMaxJsonDepth ? array(k, depth + 1, p) : nullptr;
      case 't':
      case 'f':
      case 'n': {
        const std::string_view t = token(k);
        return t == "true" || t == "false" || t == "null" ? copy(t, p) : nullptr;
      }
      default: {
        const std::string_view t = token(k);
        return canonical_integer(t.data(), t.size()) ? copy(t, p) : nullptr;
      }
    }
  }

  char* array(std::uint32_t k, int depth, char* p) {
    const std::uint32_t last = closing_[k];
    *p++ = '[';
    for (std::uint32_t j = k + 1; j != last;) {
      p = value(j, depth, p);
      if (p == nullptr) return nullptr;
      j = after(j);
      const char c = first(j);
      if (c == ',' && j + 1 != last) {
        *p++ = ',';
        ++j;
      } else if (j != last) {
        return nullptr;
      }
    }
    *p++ = ']';
    return p;
  }

  // Gathers the members ("name" : value, then , or the end), puts them in
  // order and writes them. members_ is one stack for all open objects that
  // only grows, read by index since it may move while a value is written.
  char* object(std::uint32_t k, int depth, char* p) {
    const std::uint32_t last = closing_[k];
    const std::size_t base = used_;
    for (std::uint32_t j = k + 1; j != last;) {
      if (first(j) != '"' || first(j + 1) != ':' || j + 2 >= last) return nullptr;
      const std::string_view name = string_token(j);
      if (name.empty()) return nullptr;
      if (used_ == members_.size()) members_.resize(2 * used_ + 16);
      MemberRef& m = members_[used_++];
      m.name = name.data() + 1;
      m.size = name.size() - 2;
      m.prefix = name_prefix(m.name, m.size);
      m.value = j + 2;
      j = after(j + 2);
      if (first(j) == ',' && j + 1 != last) {
        ++j;
      } else if (j != last) {
        return nullptr;
      }
    }
    const std::size_t n = used_ - base;
    std::uint32_t order[kRankedMembers];
    if (!order_members(members_.data() + base, n, order, cache_)) return nullptr;
    const bool keep = depth == 1 && top_ != nullptr;
    *p++ = '{';
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) *p++ = ',';
      const MemberRef& m = members_[base + (n > kRankedMembers ? i : order[i])];
      const std::string_view name(m.name - 1, m.size + 2);  // with its quotes
      const auto at = static_cast<std::uint32_t>(m.value);
      p = copy(name, p);
      *p++ = ':';
      char* const value_begin = p;
      p = first(at) == '"' ? string(at, p) : value(at, depth, p);
      if (p == nullptr) return nullptr;
      if (keep) {
        top_->push_back({std::string(name.substr(1, name.size() - 2)),
                         static_cast<std::size_t>(value_begin - start_),
                         static_cast<std::size_t>(p - start_)});
      }
    }
    *p++ = '}';
    used_ = base;
    return p;
  }

  const char* const text_;
  const std::uint32_t* const at_;
  const std::uint32_t n_;
  const char* const kind_;
  const std::uint32_t* const closing_;
  char* const start_;
  std::vector<MemberRef>& members_;
  MemberOrderCache& cache_;
  std::size_t used_ = 0;
  std::vector<CanonicalObject::Member>* top_;
};

}  // namespace

bool write_canonical_tokens(simdjson::dom::parser& parser, const char* text,
                            std::size_t size, char* buffer, std::size_t capacity,
                            std::size_t& length, TokenScratch& scratch,
                            std::vector<CanonicalObject::Member>* top) {
  if (top != nullptr) top->clear();
  if (size == 0 || capacity < size + kTokenWriterSlack) return false;
  if (parser.capacity() < size && parser.allocate(size) != simdjson::SUCCESS)
    return false;
  auto& stage = *parser.implementation;
  if (stage.stage1(reinterpret_cast<const std::uint8_t*>(text), size,
                   simdjson::stage1_mode::regular) != simdjson::SUCCESS)
    return false;
  const std::uint32_t n = stage.n_structural_indexes;
  const std::uint32_t* at = stage.structural_indexes.get();
  if (n == 0) return false;
  if (scratch.closing.size() < n) {
    scratch.closing.resize(n);
    scratch.kind.resize(n);
  }
  if (!index_tokens(text, at, n, scratch.kind.data(), scratch.closing.data()))
    return false;
  length = TokenWriter(text, at, n, scratch.kind.data(), scratch.closing.data(), buffer,
                       scratch.members, scratch.order_cache, top)
               .root();
  return length != 0;
}

}  // namespace kqs::engine::matrix
