#ifndef KQS_ENGINE_MATRIX_EVENT_JSON_H
#define KQS_ENGINE_MATRIX_EVENT_JSON_H

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kqs::engine::matrix::event_json {

// Reading event contents and decrypted payloads over simdjson's On-Demand
// API. Strings are never unescaped by simdjson (which would copy them into
// the parser's own buffer, where a payload's text would stay behind
// unwiped): they are taken from the text itself, checked, and unescaped by
// the caller into a buffer it owns.

/// Nesting deeper than this is refused (by the parser and by `walk`).
inline constexpr std::size_t kMaxDepth = 256;

/// A JSON string as written: `inner` lies between its quotes.
struct StringToken {
  std::string_view inner;
  bool escaped;  // holds at least one backslash escape
};

/// The string whose raw token (from its opening quote up to the next
/// structural character, as `value::raw_json_token` gives it) is `raw`, or
/// nothing when it is not a well-formed JSON string: a control character,
/// an unknown escape, or a \u escape that is not a valid code point (a
/// lone surrogate). UTF-8 itself was checked by the parser.
std::optional<StringToken> string_token(std::string_view raw) noexcept;

/// Writes the value of a string checked by `string_token` as UTF-8 to `out`,
/// which has room for `inner.size()` bytes (never exceeded: no escape is
/// shorter than what it stands for). Returns the bytes written.
std::size_t unescape(std::string_view inner, std::uint8_t* out) noexcept;

/// The text of a member name: from `key.raw()` (just past its opening quote)
/// up to its closing quote, or nothing when the name is not well formed.
std::optional<StringToken> key_token(const simdjson::ondemand::raw_json_string& key) noexcept;

/// True when the string `key` (a member name or a value) is `name`, its
/// escapes read.
bool key_is(const StringToken& key, std::string_view name) noexcept;

/// Reads `v` to its end, checking that it is well-formed JSON, without
/// unescaping anything into the parser. False when it is not, or nests
/// deeper than kMaxDepth.
bool walk(simdjson::ondemand::value& v, std::size_t depth = 0);

/// The end of a value's text, once `walk` (or a read) has passed it:
/// `scalar_end` for a string, number, literal (the end of its token, taken
/// before reading it, as the parser need not have moved past a number), the
/// parser's position for an object or array. Null when that fails.
const char* value_end(simdjson::ondemand::document& document, const char* scalar_end) noexcept;

/// The end of `v`'s token when it is a scalar, else null; to be taken before
/// `v` is read and given to value_end after.
const char* scalar_end(simdjson::ondemand::value& v) noexcept;

/// `text` without trailing JSON white space.
std::string_view trim_end(std::string_view text) noexcept;

}  // namespace kqs::engine::matrix::event_json

#endif
