#include "engine/matrix/json_scalars.h"

#include <cstddef>

namespace kqs::engine::matrix {

namespace {

constexpr std::int64_t kMaxInteger = (std::int64_t{1} << 53) - 1;
constexpr int kMaxIntegerDigits = 16;  // 9007199254740991
// An exponent is read up to this magnitude; beyond it, any number with a
// non-zero digit is out of range or not an integer either way, since digit
// counts are bounded by the text's length (under 2^32).
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void expect_only_space(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!is_space(*p)) detail::not_json();
}

// The escape of a code point that canonical JSON escapes, or null.
const char* short_escape(std::uint32_t cp) {
  switch (cp) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    default: return nullptr;
  }
}

void append_escaped_ascii(std::string& out, std::uint32_t cp) {
  if (const char* e = short_escape(cp)) {
    out.append(e, 2);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char u[6] = {'\\', 'u', '0', '0', kHex[cp >> 4], kHex[cp & 0xF]};
  out.append(u, 6);
}

}  // namespace

void append_utf8(std::string& out, std::uint32_t cp) {
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | cp >> 6);
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | cp >> 12);
    b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | cp >> 18);
    b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

void CanonicalStringSink::code_point(std::uint32_t cp) {
  if (cp < 0x20 || cp == '"' || cp == '\\') {
    append_escaped_ascii(out, cp);
  } else {
    append_utf8(out, cp);
  }
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t run = detail::plain_run(p, end);
    out.append(p, run);
    p += run;
    if (p < end) append_escaped_ascii(out, static_cast<unsigned char>(*p++));
  }
  out.push_back('"');
}

// The value is D * 10^(exponent - fraction digits), D the digits of the
// integer and fractional parts together. With D's trailing zeros moved into
// the exponent (D = T * 10^z, T ending in a non-zero digit), the value is an
// integer exactly when the remaining exponent is not negative, and then it
// has digits(T) + that exponent digits. Only T's first 16 digits are ever
// needed, so no digit string of any length is converted in full.
std::int64_t read_json_integer(std::string_view token) {
  const char* p = token.data();
  const char* end = p + token.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) detail::not_json();

  std::uint64_t t = 0;            // T, while it has at most 16 digits
  std::size_t t_digits = 0;       // digits of T (leading zeros not counted)
  std::size_t pending_zeros = 0;  // zeros after T's last non-zero digit
  std::size_t fraction_digits = 0;
  const auto digit = [&](char c) {
    if (c == '0') {
      if (t_digits != 0) ++pending_zeros;
      return;
    }
    t_digits += pending_zeros + 1;
    if (t_digits <= kMaxIntegerDigits) {
      for (std::size_t i = 0; i < pending_zeros; ++i) t *= 10;
      t = t * 10 + static_cast<std::uint64_t>(c - '0');
    }
    pending_zeros = 0;
  };

  if (*p == '0') {
    ++p;  // a leading zero stands alone
  } else {
    for (; p < end && is_digit(*p); ++p) digit(*p);
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) detail::not_json();
    for (; p < end && is_digit(*p); ++p, ++fraction_digits) digit(*p);
  }
  std::int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exponent_negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p == end || !is_digit(*p)) detail::not_json();
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  expect_only_space(p, end);

  if (t_digits == 0) return 0;  // every spelling of zero, -0 included
  const std::int64_t shift = exponent - static_cast<std::int64_t>(fraction_digits) +
                             static_cast<std::int64_t>(pending_zeros);
  if (shift < 0) refuse_json(JsonRefusal::NotInteger);
  if (static_cast<std::int64_t>(t_digits) + shift > kMaxIntegerDigits)
    refuse_json(JsonRefusal::OutOfRange);
  for (std::int64_t i = 0; i < shift; ++i) t *= 10;
  if (t > static_cast<std::uint64_t>(kMaxInteger)) refuse_json(JsonRefusal::OutOfRange);
  const auto value = static_cast<std::int64_t>(t);
  return negative ? -value : value;
}

char* format_integer(std::int64_t value, char (&digits)[24]) noexcept {
  char* q = digits + sizeof digits;
  std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                              : static_cast<std::uint64_t>(value);
  do {
    *--q = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) *--q = '-';
  return q;
}

void append_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const char* q = format_integer(value, digits);
  out.append(q, static_cast<std::size_t>(digits + sizeof digits - q));
}

std::string_view read_json_literal(std::string_view token) {
  std::size_t n = token.size();
  while (n > 0 && is_space(token[n - 1])) --n;
  const std::string_view word = token.substr(0, n);
  if (word != "true" && word != "false" && word != "null") detail::not_json();
  return word;
}

}  // namespace kqs::engine::matrix
