#include "engine/encoding/base64.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>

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

// True when a byte of `text` is above 0x7F, looking at every byte whatever
// it finds (constant time).
bool has_byte_above_ascii(std::string_view text) noexcept {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return (any & 0x80) != 0;
}

// Decodes unpadded text; libsodium's decoder is constant time per character
// and refuses stray characters and non-zero leftover bits. It reads each
// character as a plain char, though: where char is signed, a byte above
// 0x7F arrives negative and its comparisons go wrong, so that some such
// bytes pass for "+" or "/" (0xCB, 0x91, ...). No base64 character is above
// 0x7F: those bytes are refused before libsodium sees them.
std::optional<SecretBytes> decode_unpadded(std::string_view text, int variant) {
  if (text.size() % 4 == 1 || has_byte_above_ascii(text)) return std::nullopt;
  SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, variant) != 0) {
    return std::nullopt;
  }
  out.truncate(length);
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
                         alphabet == Base64Alphabet::Standard
                             ? sodium_base64_VARIANT_ORIGINAL_NO_PADDING
                             : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<SecretBytes> base64_decode_strict(std::string_view text) {
  return decode_unpadded(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

namespace {

// Decodes `length` characters of unpadded text at `in` to `o`, which has room
// for the bytes they give: the end of the bytes written, or null when a
// character is outside the alphabet or the last one leaves non-zero bits.
std::uint8_t* decode_public_to(const std::uint8_t* in, std::size_t length,
                               const std::uint8_t* table, std::uint8_t* o) noexcept {
  std::size_t i = 0;
  // Eight characters at a time, their six bytes formed from one 64-bit
  // group.
  for (; i + 8 <= length; i += 8, o += 6) {
    const std::uint32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                        d = table[in[i + 3]], e = table[in[i + 4]], f = table[in[i + 5]],
                        g = table[in[i + 6]], h = table[in[i + 7]];
    if ((a | b | c | d | e | f | g | h) & 0x80) return nullptr;
    const std::uint64_t bits = (std::uint64_t{a} << 58) | (std::uint64_t{b} << 52) |
                               (std::uint64_t{c} << 46) | (std::uint64_t{d} << 40) |
                               (std::uint64_t{e} << 34) | (std::uint64_t{f} << 28) |
                               (std::uint64_t{g} << 22) | (std::uint64_t{h} << 16);
    std::uint8_t bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
    std::memcpy(o, bytes, 6);
  }
  for (; i + 4 <= length; i += 4, o += 3) {
    const std::uint32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                        d = table[in[i + 3]];
    if ((a | b | c | d) & 0x80) return nullptr;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<std::uint8_t>(group >> 16);
    o[1] = static_cast<std::uint8_t>(group >> 8);
    o[2] = static_cast<std::uint8_t>(group);
  }
  const std::size_t rest = length - i;  // 0, 2 or 3 characters
  if (rest) {
    const std::uint32_t a = table[in[i]], b = table[in[i + 1]], c = rest == 3 ? table[in[i + 2]] : 0;
    if ((a | b | c) & 0x80) return nullptr;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6);
    // The unused low bits of the last character must be zero.
    if (rest == 2 ? (b & 15) : (c & 3)) return nullptr;
    *o++ = static_cast<std::uint8_t>(group >> 16);
    if (rest == 3) *o++ = static_cast<std::uint8_t>(group >> 8);
  }
  return o;
}

// The unpadded length of `text` under the padding rules, or SIZE_MAX.
std::size_t public_length(std::string_view text) {
  const std::size_t padding = padding_of(text);
  if (padding == SIZE_MAX) return SIZE_MAX;
  const std::size_t length = text.size() - padding;
  return length % 4 == 1 ? SIZE_MAX : length;
}

const std::uint8_t* table_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard ? kStandardTable.value : kUrlSafeTable.value;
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
  if (length == SIZE_MAX || length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1) != size) {
    return false;
  }
  return decode_public_to(reinterpret_cast<const std::uint8_t*>(text.data()), length,
                          table_of(alphabet), out) != nullptr;
}

}  // namespace kqs::engine
