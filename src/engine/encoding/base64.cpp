#include "engine/encoding/base64.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>

#include "engine/secret/secret_array.h"
#include "engine/secret/wipe.h"

namespace kqs::engine {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Character to 6-bit value, 0xFF outside the alphabet.
struct DecodeTable {
  std::uint8_t value[256];
  explicit constexpr DecodeTable(const char* alphabet) : value() {
    for (int c = 0; c < 256; ++c) value[c] = 0xFF;
    for (int v = 0; v < 64; ++v) value[static_cast<std::uint8_t>(alphabet[v])] = static_cast<std::uint8_t>(v);
  }
};
constexpr DecodeTable kStandardTable(kStandard);
constexpr DecodeTable kUrlSafeTable(kUrlSafe);

// The number of "=" the text ends with, when they are acceptable: none, or
// at most what a padded encoding would carry after the characters before
// them. SIZE_MAX when they are not.
std::size_t padding_of(std::string_view text) {
  std::size_t unpadded = text.size();
  while (unpadded > 0 && text[unpadded - 1] == '=') --unpadded;
  const std::size_t padding = text.size() - unpadded;
  if (padding > 0) {
    const std::size_t remainder = unpadded % 4;
    if (remainder < 2 || padding > 4 - remainder) return SIZE_MAX;
  }
  return padding;
}

int sodium_variant(Base64Output output) {
  switch (output) {
    case Base64Output::Unpadded: return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Output::Padded: return sodium_base64_VARIANT_ORIGINAL;
    case Base64Output::UrlUnpadded: return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}

// The bytes that `length` unpadded characters give (length % 4 != 1).
constexpr std::size_t decoded_size(std::size_t length) noexcept {
  return length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1);
}

// The constant-time decoder works on eight characters at once, one per byte
// of a 64-bit word, with no branch and no table lookup that depends on
// them: every lane is tested against every range of the alphabet and the
// value of the range it falls in is kept.
constexpr std::uint64_t kLanes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// 0xFF in each lane whose character is at least `low`, 0 in the others;
// characters are below 0x80 (checked by the caller) so nothing borrows
// across lanes.
std::uint64_t at_least(std::uint64_t x, std::uint8_t low) noexcept {
  return ((((x | kHigh) - kLanes * low) & kHigh) >> 7) * 0xFF;
}

std::uint64_t in_range(std::uint64_t x, std::uint8_t low, std::uint8_t high) noexcept {
  return at_least(x, low) & ~at_least(x, static_cast<std::uint8_t>(high + 1));
}

// x + k in each lane, modulo 256 within the lane.
std::uint64_t lane_add(std::uint64_t x, std::uint8_t k) noexcept {
  const std::uint64_t y = kLanes * k;
  return (((x & ~kHigh) + (y & ~kHigh)) ^ ((x ^ y) & kHigh));
}

struct LaneValues {
  std::uint64_t values;  // each lane's six bits
  std::uint64_t valid;   // 0xFF in each lane that is in the alphabet
};

LaneValues lane_values(std::uint64_t x, bool url_safe) noexcept {
  const std::uint64_t upper = in_range(x, 'A', 'Z'), lower = in_range(x, 'a', 'z'),
                      digit = in_range(x, '0', '9');
  const std::uint8_t c62 = url_safe ? '-' : '+', c63 = url_safe ? '_' : '/';
  const std::uint64_t is62 = in_range(x, c62, c62), is63 = in_range(x, c63, c63);
  LaneValues out;
  out.values = (upper & lane_add(x, static_cast<std::uint8_t>(-'A'))) |
               (lower & lane_add(x, static_cast<std::uint8_t>(26 - 'a'))) |
               (digit & lane_add(x, static_cast<std::uint8_t>(52 - '0'))) |
               (is62 & (kLanes * 62)) | (is63 & (kLanes * 63));
  out.valid = upper | lower | digit | is62 | is63;
  return out;
}

// The six bytes of eight six-bit lanes, the first character in the lowest.
void pack_lanes(std::uint64_t v, std::uint8_t* o) noexcept {
  // Pairs into twelve bits, then pairs of those into groups of 24.
  v = ((v & 0x00FF00FF00FF00FFull) << 6) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 12) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  for (int g = 0; g < 2; ++g) {
    const std::uint32_t group = static_cast<std::uint32_t>(v >> (32 * g));
    o[3 * g] = static_cast<std::uint8_t>(group >> 16);
    o[3 * g + 1] = static_cast<std::uint8_t>(group >> 8);
    o[3 * g + 2] = static_cast<std::uint8_t>(group);
  }
}

// Eight characters, the first in the lowest byte.
std::uint64_t load_lanes(const char* in) noexcept {
  std::uint64_t x;
  std::memcpy(&x, in, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

// The last `count` (fewer than eight) characters; the lanes past them hold
// 'A', whose value is 0. The copy on the stack is wiped.
std::uint64_t load_last_lanes(const char* in, std::size_t count) noexcept {
  char bytes[8] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
  std::memcpy(bytes, in, count);
  const std::uint64_t x = load_lanes(bytes);
  wipe(bytes, sizeof bytes);
  return x;
}

// Decodes unpadded text in constant time for the characters it holds (its
// length is public): no branch or memory access depends on them. Refuses
// bytes above 0x7F, characters outside the alphabet and non-zero leftover
// bits in the last character, as libsodium's decoder does.
std::optional<SecretBytes> decode_unpadded(std::string_view text, bool url_safe) {
  const std::size_t length = text.size();
  if (length % 4 == 1) return std::nullopt;
  const std::size_t rest = length % 4;
  const std::size_t size = decoded_size(length);
  // Allocated with spare bytes, as other decoders do, so that even an empty
  // result has storage.
  SecretBytes out(size + 3);
  std::uint64_t bad = 0;
  std::size_t i = 0, o = 0;
  for (; i + 8 <= length; i += 8, o += 6) {
    const std::uint64_t x = load_lanes(text.data() + i);
    const LaneValues lanes = lane_values(x & ~kHigh, url_safe);
    bad |= (x & kHigh) | ~lanes.valid;
    pack_lanes(lanes.values, out.data() + o);
  }
  if (i < length) {
    const std::size_t count = length - i;
    const std::uint64_t x = load_last_lanes(text.data() + i, count);
    const LaneValues lanes = lane_values(x & ~kHigh, url_safe);
    bad |= (x & kHigh) | ~lanes.valid;
    // The bits the last character has beyond the last whole byte.
    const std::uint64_t last = lanes.values >> (8 * (count - 1));
    bad |= last & (rest == 2 ? 15 : rest == 3 ? 3 : 0);
    SecretArray<6> bytes;
    pack_lanes(lanes.values, bytes.data());
    std::memcpy(out.data() + o, bytes.data(), size - o);
  }
  if (bad != 0) return std::nullopt;
  out.truncate(size);
  return out;
}

}  // namespace

std::size_t base64_encoded_length(std::size_t bytes, Base64Output output) noexcept {
  // sodium_base64_ENCODED_LEN counts a terminating NUL.
  return sodium_base64_ENCODED_LEN(bytes, sodium_variant(output)) - 1;
}

std::string base64_encode(ByteView bytes, Base64Output output) {
  const char* alphabet = output == Base64Output::UrlUnpadded ? kUrlSafe : kStandard;
  std::string text(base64_encoded_length(bytes.size(), output), '=');
  const std::uint8_t* in = bytes.data();
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = alphabet[(group >> 6) & 63];
    out[3] = alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 63];
    if (rest == 2) out[2] = alphabet[(group >> 6) & 63];
  }
  return text;
}

SecretBytes base64_encode_secret(ByteView bytes, Base64Output output) {
  const std::size_t length = base64_encoded_length(bytes.size(), output);
  SecretBytes text(length + 1);
  sodium_bin2base64(reinterpret_cast<char*>(text.data()), text.size(), bytes.data(),
                    bytes.size(), sodium_variant(output));
  text.truncate(length);
  return text;
}

std::optional<SecretBytes> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  const std::size_t padding = padding_of(text);
  if (padding == SIZE_MAX) return std::nullopt;
  return decode_unpadded(text.substr(0, text.size() - padding),
                         alphabet == Base64Alphabet::UrlSafe);
}

std::optional<SecretBytes> base64_decode_strict(std::string_view text) {
  return decode_unpadded(text, false);
}

namespace {

// Four tables per alphabet for the public decoders: a character's six
// bits already in their place among the three bytes of its group (in
// memory order, little-endian), so that a group is four lookups and three
// ORs. Characters outside the alphabet set bit 24.
struct GroupTables {
  std::uint32_t place[4][256];
  explicit constexpr GroupTables(const DecodeTable& table) : place() {
    for (int c = 0; c < 256; ++c) {
      const std::uint32_t v = table.value[c];
      if (v == 0xFF) {
        for (auto& t : place) t[c] = kOutside;
        continue;
      }
      place[0][c] = v << 2;                               // byte 0, high six bits
      place[1][c] = (v >> 4) | ((v & 15) << 12);          // byte 0 low two, byte 1 high four
      place[2][c] = ((v >> 2) << 8) | ((v & 3) << 22);    // byte 1 low four, byte 2 high two
      place[3][c] = v << 16;                              // byte 2, low six bits
    }
  }
  static constexpr std::uint32_t kOutside = 1u << 24;
};
constexpr GroupTables kStandardGroups(kStandardTable);
constexpr GroupTables kUrlSafeGroups(kUrlSafeTable);

std::uint32_t group_bits(const GroupTables& t, const std::uint8_t* in) noexcept {
  return t.place[0][in[0]] | t.place[1][in[1]] | t.place[2][in[2]] | t.place[3][in[3]];
}

void store3(std::uint8_t* o, std::uint32_t bits) noexcept {
  o[0] = static_cast<std::uint8_t>(bits);
  o[1] = static_cast<std::uint8_t>(bits >> 8);
  o[2] = static_cast<std::uint8_t>(bits >> 16);
}

// Decodes `length` characters of unpadded text at `in` to `o`, which has room
// for the bytes they give: the end of the bytes written, or null when a
// character is outside the alphabet or the last one leaves non-zero bits.
std::uint8_t* decode_public_to(const std::uint8_t* in, std::size_t length,
                               const GroupTables& t, std::uint8_t* o) noexcept {
  std::uint32_t seen = 0;
  std::size_t i = 0;
  // Two groups at a time; each is written as four bytes, the fourth of which
  // the next group overwrites, while at least one more group follows.
  for (; i + 12 <= length; i += 8, o += 6) {
    const std::uint32_t a = group_bits(t, in + i), b = group_bits(t, in + i + 4);
    seen |= a | b;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(o, &a, 4);
    std::memcpy(o + 3, &b, 4);
#else
    store3(o, a);
    store3(o + 3, b);
#endif
  }
  for (; i + 4 <= length; i += 4, o += 3) {
    const std::uint32_t a = group_bits(t, in + i);
    seen |= a;
    store3(o, a);
  }
  const std::size_t rest = length - i;  // 0, 2 or 3 characters
  if (rest) {
    const std::uint8_t last[4] = {in[i], in[i + 1], rest == 3 ? in[i + 2] : std::uint8_t{'A'},
                                  std::uint8_t{'A'}};
    const std::uint32_t a = group_bits(t, last);
    seen |= a;
    // The unused low bits of the last character must be zero: byte 1 for
    // two characters, byte 2 for three.
    if ((rest == 2 ? a >> 8 : a >> 16) & 0xFF) return nullptr;
    *o++ = static_cast<std::uint8_t>(a);
    if (rest == 3) *o++ = static_cast<std::uint8_t>(a >> 8);
  }
  if (seen & GroupTables::kOutside) return nullptr;
  return o;
}

// The unpadded length of `text` under the padding rules, or SIZE_MAX.
std::size_t public_length(std::string_view text) {
  const std::size_t padding = padding_of(text);
  if (padding == SIZE_MAX) return SIZE_MAX;
  const std::size_t length = text.size() - padding;
  return length % 4 == 1 ? SIZE_MAX : length;
}

const GroupTables& table_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard ? kStandardGroups : kUrlSafeGroups;
}

}  // namespace

std::optional<SecretBytes> base64_decode_public(std::string_view text, Base64Alphabet alphabet,
                                                std::size_t spare) {
  const std::size_t length = public_length(text);
  if (length == SIZE_MAX) return std::nullopt;
  SecretBytes out(length / 4 * 3 + 3 + spare);
  const std::uint8_t* end = decode_public_to(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             length, table_of(alphabet), out.data());
  if (end == nullptr) return std::nullopt;
  out.truncate(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::optional<ByteView> base64_decode_public_into(std::string_view text, Base64Alphabet alphabet,
                                                 std::vector<std::uint8_t>& buffer) {
  const std::size_t length = public_length(text);
  if (length == SIZE_MAX) return std::nullopt;
  // The buffer only grows: shrinking and growing it again would fill the
  // difference with zeros for every text.
  const std::size_t room = length / 4 * 3 + 3;
  if (buffer.size() < room) buffer.resize(room);
  const std::uint8_t* end = decode_public_to(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             length, table_of(alphabet), buffer.data());
  if (end == nullptr) return std::nullopt;
  return ByteView(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

bool base64_decode_public_exact(std::string_view text, Base64Alphabet alphabet,
                                std::uint8_t* out, std::size_t size) {
  const std::size_t length = public_length(text);
  if (length == SIZE_MAX || decoded_size(length) != size) return false;
  return decode_public_to(reinterpret_cast<const std::uint8_t*>(text.data()), length,
                          table_of(alphabet), out) != nullptr;
}

}  // namespace kqs::engine
