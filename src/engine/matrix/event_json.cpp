#include "engine/matrix/event_json.h"

#include <cstring>

namespace kqs::engine::matrix::event_json {

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::value;

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` (which has at least four characters), or -1.
long hex4(const char* p) noexcept {
  long out = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    out = out * 16 + d;
  }
  return out;
}

// Reads the escape at `p` (just past a backslash) of the string ending at
// `end`: its code point, or -1 when malformed. `p` moves past it.
long read_escape(const char*& p, const char* end) noexcept {
  if (p == end) return -1;
  switch (*p++) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': break;
    default: return -1;
  }
  if (end - p < 4) return -1;
  const long unit = hex4(p);
  p += 4;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  // A high surrogate must be followed by an escaped low one.
  if (unit > 0xDBFF || end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  const long low = hex4(p + 2);
  if (low < 0xDC00 || low > 0xDFFF) return -1;
  p += 6;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Control characters must be escaped. Eight bytes at a time: a byte below
// 0x20 is one whose top bit turns on when 0x20 is taken from it, while it
// was off before (exact for every byte, as 0x20 <= 0x80). Plain text and
// base64 are most of an event, so this scan is on its hot path.
bool has_control(std::string_view s) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t found = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    found |= (w - 0x20 * kOnes) & ~w & kTops;
  }
  for (; n > 0; ++p, --n) found |= static_cast<unsigned char>(*p) < 0x20;
  return found != 0;
}

// Checks every escape of `inner`, and that no quote stands unescaped,
// jumping from backslash to backslash.
bool escapes_valid(std::string_view inner) noexcept {
  const char* p = inner.data();
  const char* const end = p + inner.size();
  while (p != end) {
    const auto rest = static_cast<std::size_t>(end - p);
    const char* slash = static_cast<const char*>(std::memchr(p, '\\', rest));
    const char* const stop = slash ? slash : end;
    if (std::memchr(p, '"', static_cast<std::size_t>(stop - p)) != nullptr) return false;
    if (!slash) break;
    p = slash + 1;
    if (read_escape(p, end) < 0) return false;
  }
  return true;
}

std::optional<StringToken> checked(std::string_view inner) noexcept {
  if (has_control(inner)) return std::nullopt;
  const bool escaped = std::memchr(inner.data(), '\\', inner.size()) != nullptr;
  if (escaped ? !escapes_valid(inner)
              : std::memchr(inner.data(), '"', inner.size()) != nullptr) {
    return std::nullopt;
  }
  return StringToken{inner, escaped};
}

std::uint8_t* put_utf8(std::uint8_t* out, unsigned long cp) noexcept {
  if (cp < 0x80) {
    *out++ = static_cast<std::uint8_t>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
    *out++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
    *out++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
    *out++ = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  }
  return out;
}

template <class T>
bool ok(simdjson::simdjson_result<T>&& result, T& out) noexcept {
  return !std::move(result).get(out);
}

bool walk_string(value& v) {
  if (!string_token(v.raw_json_token())) return false;
  simdjson::ondemand::raw_json_string consumed;
  return ok(v.get_raw_json_string(), consumed);
}

bool walk_object(value& v, std::size_t depth) {
  simdjson::ondemand::object object;
  if (!ok(v.get_object(), object)) return false;
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (!ok(std::move(member), field) || !key_token(field.key())) return false;
    if (!walk(field.value(), depth + 1)) return false;
  }
  return true;
}

bool walk_array(value& v, std::size_t depth) {
  simdjson::ondemand::array array;
  if (!ok(v.get_array(), array)) return false;
  for (auto element : array) {
    value item;
    if (!ok(std::move(element), item) || !walk(item, depth + 1)) return false;
  }
  return true;
}

}  // namespace

std::optional<StringToken> string_token(std::string_view raw) noexcept {
  raw = trim_end(raw);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  return checked(raw.substr(1, raw.size() - 2));
}

std::optional<StringToken> key_token(
    const simdjson::ondemand::raw_json_string& key) noexcept {
  // The parser found the closing quote, so the scan ends inside the text.
  const char* const start = key.raw();
  const char* p = start;
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return checked(std::string_view(start, static_cast<std::size_t>(p - start)));
}

bool key_is(const StringToken& key, std::string_view name) noexcept {
  if (!key.escaped) return key.inner == name;
  // Each escape stands for at least one byte: compare in chunks of what
  // a small buffer holds, escape by escape.
  const char* p = key.inner.data();
  const char* const end = p + key.inner.size();
  std::size_t matched = 0;
  while (p != end) {
    std::uint8_t unit[4];
    std::size_t size = 1;
    if (*p == '\\') {
      ++p;
      size = static_cast<std::size_t>(
          put_utf8(unit, static_cast<unsigned long>(read_escape(p, end))) - unit);
    } else {
      unit[0] = static_cast<std::uint8_t>(*p++);
    }
    if (name.size() - matched < size || std::memcmp(name.data() + matched, unit, size) != 0)
      return false;
    matched += size;
  }
  return matched == name.size();
}

std::size_t unescape(std::string_view inner, std::uint8_t* out) noexcept {
  std::uint8_t* const start = out;
  const char* p = inner.data();
  const char* const end = p + inner.size();
  while (p != end) {
    const char* const slash =
        static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    const char* const stop = slash ? slash : end;
    std::memcpy(out, p, static_cast<std::size_t>(stop - p));
    out += stop - p;
    if (!slash) break;
    p = slash + 1;
    out = put_utf8(out, static_cast<unsigned long>(read_escape(p, end)));
  }
  return static_cast<std::size_t>(out - start);
}

bool walk(value& v, std::size_t depth) {
  if (depth > kMaxDepth) return false;
  json_type type;
  if (!ok(v.type(), type)) return false;
  switch (type) {
    case json_type::object:
      return walk_object(v, depth);
    case json_type::array:
      return walk_array(v, depth);
    case json_type::string:
      return walk_string(v);
    case json_type::number: {
      simdjson::ondemand::number number;
      return ok(v.get_number(), number);
    }
    case json_type::boolean: {
      bool b;
      return ok(v.get_bool(), b);
    }
    case json_type::null: {
      bool is_null = false;
      return ok(v.is_null(), is_null) && is_null;
    }
  }
  return false;
}

const char* scalar_end(value& v) noexcept {
  json_type type;
  if (!ok(v.type(), type) || type == json_type::object || type == json_type::array) {
    return nullptr;
  }
  const std::string_view token = trim_end(v.raw_json_token());
  return token.data() + token.size();
}

const char* value_end(simdjson::ondemand::document& document, const char* scalar_end) noexcept {
  if (scalar_end != nullptr) return scalar_end;
  const char* end = nullptr;
  return document.current_location().get(end) ? nullptr : end;
}

std::string_view trim_end(std::string_view text) noexcept {
  while (!text.empty()) {
    const char c = text.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace kqs::engine::matrix::event_json
