#ifndef KQS_ENGINE_MATRIX_JSON_SCALARS_H
#define KQS_ENGINE_MATRIX_JSON_SCALARS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/matrix/json_error.h"

namespace kqs::engine::matrix {

// Strings, numbers and literals of JSON text, read from their tokens and
// written in canonical form. A token here is the text of one value and the
// white space that may follow it, as the parser hands it over.

/// Appends the UTF-8 encoding of the code point `cp` (not a surrogate).
void append_utf8(std::string& out, std::uint32_t cp);

/// Appends `text` (UTF-8) as a canonical JSON string: quotes around it, `"`
/// and `\` and control characters escaped, everything else raw.
void append_json_string(std::string& out, std::string_view text);

/// Reads a number token and returns its value, which must be an integer in
/// -(2^53 - 1) to 2^53 - 1 however it is spelled (`5E3`, `7.0`, `-0`).
/// Refuses NotJson, NotInteger or OutOfRange.
std::int64_t read_json_integer(std::string_view token);

/// Appends an integer in canonical form: decimal, no leading zero.
void append_integer(std::string& out, std::int64_t value);

/// The decimal text of `value`, written backwards into the end of `digits`;
/// returns where it starts (it ends at the end of `digits`).
char* format_integer(std::int64_t value, char (&digits)[24]) noexcept;

/// Reads a `true`, `false` or `null` token and returns its text without the
/// white space; refuses NotJson for anything else.
std::string_view read_json_literal(std::string_view token);

namespace detail {

[[noreturn]] inline void not_json() { refuse_json(JsonRefusal::NotJson); }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (p + 4 <= end checked by the caller).
inline std::uint32_t read_hex4(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p[i]);
    if (h < 0) not_json();
    v = v << 4 | static_cast<std::uint32_t>(h);
  }
  return v;
}

// Non-zero when a byte of the word w (four or eight bytes) is `"`, `\` or
// below 0x20. A borrow can mark a byte above a true match but never creates
// a mark without one.
template <class Word>
inline Word special_bytes(Word w) noexcept {
  constexpr Word ones = static_cast<Word>(0x0101010101010101ull);
  constexpr Word highs = static_cast<Word>(0x8080808080808080ull);
  const Word quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
  return static_cast<Word>((((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                            ((w - ones * 0x20) & ~w)) &
                           highs);
}

// Length of the run of bytes from p that need no attention in a string:
// not `"`, not `\`, not below 0x20. Eight bytes at a time while it can.
inline std::size_t plain_run(const char* p, const char* end) {
  const char* q = p;
  while (end - q >= 8) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    if (special_bytes(w) != 0) break;
    q += 8;
  }
  while (q < end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace detail

/// Decodes the string whose text starts at `p`, just past its opening
/// quote, and returns the position past its closing quote. Runs of bytes
/// that stand for themselves go to `sink.raw(data, size)`, each escape to
/// `sink.code_point(cp)` with surrogate pairs combined. Escapes must be
/// JSON's own; raw control characters, a missing closing quote before `end`
/// and unpaired surrogates are refused. Raw bytes are passed on as they
/// are: the caller has checked that the text is UTF-8.
template <class Sink>
const char* decode_json_string(const char* p, const char* end, Sink& sink) {
  for (;;) {
    const std::size_t run = detail::plain_run(p, end);
    if (run != 0) sink.raw(p, run);
    p += run;
    if (p == end) detail::not_json();
    if (*p == '"') return p + 1;
    if (*p != '\\') detail::not_json();  // a raw control character
    if (end - p < 2) detail::not_json();
    const char e = p[1];
    p += 2;
    std::uint32_t cp;
    switch (e) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = 0x08; break;
      case 'f': cp = 0x0C; break;
      case 'n': cp = 0x0A; break;
      case 'r': cp = 0x0D; break;
      case 't': cp = 0x09; break;
      case 'u': {
        if (end - p < 4) detail::not_json();
        cp = detail::read_hex4(p);
        p += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) refuse_json(JsonRefusal::UnpairedSurrogate);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
            refuse_json(JsonRefusal::UnpairedSurrogate);
          const std::uint32_t low = detail::read_hex4(p + 2);
          if (low < 0xDC00 || low > 0xDFFF) refuse_json(JsonRefusal::UnpairedSurrogate);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        break;
      }
      default:
        detail::not_json();
    }
    sink.code_point(cp);
  }
}

/// A sink that writes the decoded string in canonical form (without its
/// quotes): raw runs as they are, escapes as canonical JSON writes them.
struct CanonicalStringSink {
  std::string& out;
  void raw(const char* data, std::size_t size) { out.append(data, size); }
  void code_point(std::uint32_t cp);
};

/// A sink that collects the decoded UTF-8 bytes.
struct DecodedStringSink {
  std::string& out;
  void raw(const char* data, std::size_t size) { out.append(data, size); }
  void code_point(std::uint32_t cp) { append_utf8(out, cp); }
};

}  // namespace kqs::engine::matrix

#endif
