#include "engine/recovery/recovery_key.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/error.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::recovery {

namespace {

constexpr std::string_view kAlphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::uint8_t kPrefix[2] = {0x8B, 0x01};
constexpr std::size_t kPayloadSize = 2 + 32 + 1;
// Base58 digits of a 35-byte value below 2^280 < 58^48. No text longer than
// this decodes to 35 bytes, leading "1"s (zero bytes) included.
constexpr std::size_t kDigits = 48;

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The digit value of `c`, or -1. Every alphabet entry is looked at whatever
// `c` is, so the time does not depend on the key's characters.
int digit_value(char c) noexcept {
  int value = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    const int match = -static_cast<int>(kAlphabet[i] == c);  // all ones on a match
    value = (value & ~match) | (static_cast<int>(i) & match);
  }
  return value;
}

// 35 bytes into 48 base58 digits, most significant first, by repeated
// division of the whole number: a fixed amount of work for every key.
void to_digits(const std::uint8_t* bytes, char* out) noexcept {
  std::array<std::uint8_t, kPayloadSize> number;
  std::copy(bytes, bytes + kPayloadSize, number.begin());
  for (std::size_t d = kDigits; d-- > 0;) {
    unsigned remainder = 0;
    for (std::uint8_t& byte : number) {
      const unsigned value = (remainder << 8) | byte;
      byte = static_cast<std::uint8_t>(value / 58);
      remainder = value % 58;
    }
    out[d] = kAlphabet[remainder];
  }
  wipe(number.data(), number.size());
}

}  // namespace

SecretBytes encode_recovery_key(const RecoveryKey& key) {
  SecretArray<kPayloadSize> payload;
  payload[0] = kPrefix[0];
  payload[1] = kPrefix[1];
  std::uint8_t parity = kPrefix[0] ^ kPrefix[1];
  for (std::size_t i = 0; i < key.size(); ++i) {
    payload[2 + i] = key[i];
    parity ^= key[i];
  }
  payload[kPayloadSize - 1] = parity;

  // The prefix makes the value at least 0x8B * 2^272 > 58^47: always 48
  // digits and never a leading "1".
  SecretArray<kDigits> digits;
  to_digits(payload.data(), reinterpret_cast<char*>(digits.data()));
  SecretBytes text(kRecoveryKeyTextSize);
  for (std::size_t i = 0, j = 0; i < kDigits; ++i) {
    if (i > 0 && i % 4 == 0) text[j++] = ' ';
    text[j++] = digits[i];
  }
  return text;
}

RecoveryKey decode_recovery_key(std::string_view text) {
  // Digit values (public length, secret values); the length is checked after
  // the characters, so that a typo is reported as such.
  SecretBytes values(text.size());
  std::size_t count = 0, leading_ones = 0;
  for (char c : text) {
    if (is_space(c)) continue;
    const int value = digit_value(c);
    if (value < 0) fail(ErrorCode::BadKeyCharacter);
    if (value == 0 && leading_ones == count) ++leading_ones;
    values[count++] = static_cast<std::uint8_t>(value);
  }
  if (count > kDigits || count == 0) fail(ErrorCode::BadKeyLength);

  // The number, big-endian, one byte wider than the payload: 48 digits stay
  // below 58^48 < 2^288.
  SecretArray<kPayloadSize + 1> number;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned carry = values[i];
    for (std::size_t b = number.size(); b-- > 0;) {
      const unsigned value = number[b] * 58u + carry;
      number[b] = static_cast<std::uint8_t>(value);
      carry = value >> 8;
    }
  }
  // Decoded length: one zero byte per leading "1", then the number's bytes
  // without leading zeros.
  std::size_t significant = number.size();
  for (std::size_t b = 0; b < number.size() && number[b] == 0; ++b) --significant;
  if (leading_ones + significant != kPayloadSize) fail(ErrorCode::BadKeyLength);

  SecretArray<kPayloadSize> payload;  // zero where the leading "1"s stand
  for (std::size_t i = 0; i < significant; ++i) {
    payload[leading_ones + i] = number[number.size() - significant + i];
  }
  if (payload[0] != kPrefix[0] || payload[1] != kPrefix[1]) fail(ErrorCode::BadKeyPrefix);
  std::uint8_t parity = 0;
  for (std::size_t i = 0; i < kPayloadSize; ++i) parity ^= payload[i];
  if (parity != 0) fail(ErrorCode::BadKeyParity);
  return RecoveryKey(payload.data() + 2);
}

}  // namespace kqs::engine::recovery
