#ifndef KQS_PICKLE_BYTE_DIGITS_H
#define KQS_PICKLE_BYTE_DIGITS_H

#include <cstdint>

namespace kqs::pickle {

// Records write every secret byte as a decimal number. The length of that
// number is in the format and so in the record, but nothing else about the
// value needs to reach the memory access pattern or the branches: the
// formatter and the parser below do the same work for every byte, with no
// table indexed by the value and no branch on it.

/// The decimal digits of `b` followed by a comma, in the low bytes of the
/// result from the lowest up (the first character first), and how many
/// characters that is (2 to 4).
struct ByteText {
  std::uint32_t chars;
  std::uint32_t length;
};

inline ByteText format_byte(std::uint8_t b) noexcept {
  const std::uint32_t v = b;
  const std::uint32_t hundreds = (v * 41) >> 12;  // v / 100 for v < 256
  const std::uint32_t rest = v - hundreds * 100;
  const std::uint32_t tens = (rest * 205) >> 11;  // rest / 10 for rest < 100
  const std::uint32_t units = rest - tens * 10;
  // 1 when v >= 10 and when v >= 100.
  const std::uint32_t two = (9u - v) >> 31;
  const std::uint32_t three = (99u - v) >> 31;
  const std::uint32_t all = ('0' + hundreds) | ('0' + tens) << 8 | ('0' + units) << 16 |
                            std::uint32_t{','} << 24;
  // Leading zeros are dropped by shifting them out (a shift by a register
  // takes the same time for every count).
  return {all >> (8 * (2 - two - three)), 2 + two + three};
}

/// 1 when the character is a decimal digit, else 0.
inline std::uint32_t is_digit(char c) noexcept {
  const std::uint32_t d = static_cast<std::uint32_t>(static_cast<unsigned char>(c)) - '0';
  return ((d - 10u) & ~d) >> 31;
}

/// A byte read from the text at `p`: its value, the number of digits, and
/// whether they are a number 0 to 255 in JSON's grammar (one to three
/// digits, no leading zero, not followed by a fourth digit). Reads p[0..3]
/// whatever the digits are; the caller guarantees they are readable.
struct ByteNumber {
  std::uint32_t value;
  std::uint32_t length;
  bool valid;
};

inline ByteNumber parse_byte(const char* p) noexcept {
  const std::uint32_t d0 =
      static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) - '0';
  const std::uint32_t d1 =
      static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) - '0';
  const std::uint32_t d2 =
      static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) - '0';
  const std::uint32_t first = is_digit(p[0]);
  const std::uint32_t second = first & is_digit(p[1]);
  const std::uint32_t third = second & is_digit(p[2]);
  const std::uint32_t fourth = third & is_digit(p[3]);
  // The value of one, two and three digits, the one that applies picked by
  // multiplying with 0 or 1 (unsigned arithmetic wraps, and the terms of
  // digits that are not there are multiplied away).
  const std::uint32_t one = d0, two = one * 10 + d1, three = two * 10 + d2;
  const std::uint32_t value = one + second * (two - one) + third * (three - two);
  const std::uint32_t leading_zero = second & (((d0 - 1u) & ~d0) >> 31);  // d0 == 0
  const std::uint32_t too_large = (255u - value) >> 31;
  const std::uint32_t bad = (first ^ 1u) | leading_zero | fourth | too_large;
  return {value & 0xff, 1 + second + third, bad == 0};
}

}  // namespace kqs::pickle

#endif
