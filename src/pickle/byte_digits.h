#ifndef KQS_PICKLE_BYTE_DIGITS_H
#define KQS_PICKLE_BYTE_DIGITS_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// The texts of 16 bytes at once: `chars[i]` and `length[i]` as
/// format_byte gives them for in[i]. With SSE2 the digits of all 16 are
/// formed together in vector registers (a scalar formatter costs about three
/// times a table lookup per byte, which would make pickling measurably
/// slower); leading zeros are dropped by masks, not shifts.
inline void format_16_bytes(const std::uint8_t* in, std::uint32_t chars[16],
                            std::uint8_t length[16]) noexcept {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i zero = _mm_setzero_si128();
  const __m128i tenth = _mm_set1_epi16(6554);  // (v * 6554) >> 16 = v / 10 for v < 256
  const __m128i ten = _mm_set1_epi16(10);
  const __m128i ascii = _mm_set1_epi16('0');
  const __m128i comma_high = _mm_set1_epi16(',' << 8);
  const __m128i comma_low = _mm_set1_epi16(',');
  for (int half = 0; half < 2; ++half) {
    const __m128i v =
        half == 0 ? _mm_unpacklo_epi8(bytes, zero) : _mm_unpackhi_epi8(bytes, zero);
    const __m128i tens_all = _mm_mulhi_epu16(v, tenth);  // v / 10
    const __m128i units = _mm_add_epi16(_mm_sub_epi16(v, _mm_mullo_epi16(tens_all, ten)), ascii);
    const __m128i hundreds = _mm_mulhi_epu16(tens_all, tenth);
    const __m128i tens =
        _mm_add_epi16(_mm_sub_epi16(tens_all, _mm_mullo_epi16(hundreds, ten)), ascii);
    const __m128i h = _mm_add_epi16(hundreds, ascii);
    // Each text as two 16-bit halves, for one, two and three digits.
    const __m128i ge10 = _mm_cmpgt_epi16(v, _mm_set1_epi16(9));
    const __m128i ge100 = _mm_cmpgt_epi16(v, _mm_set1_epi16(99));
    const __m128i first1 = _mm_or_si128(units, comma_high);
    const __m128i first2 = _mm_or_si128(tens, _mm_slli_epi16(units, 8));
    const __m128i first3 = _mm_or_si128(h, _mm_slli_epi16(tens, 8));
    const __m128i second2 = comma_low;
    const __m128i second3 = _mm_or_si128(units, comma_high);
    const auto pick = [](__m128i mask, __m128i yes, __m128i no) {
      return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i first = pick(ge100, first3, pick(ge10, first2, first1));
    const __m128i second = pick(ge100, second3, _mm_and_si128(ge10, second2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + 8 * half),
                     _mm_unpacklo_epi16(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + 8 * half + 4),
                     _mm_unpackhi_epi16(first, second));
  }
  // 2 + (v >= 10) + (v >= 100), a compare mask being -1.
  const __m128i ge10 = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(10)), bytes);
  const __m128i ge100 = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(100)), bytes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(length),
                   _mm_sub_epi8(_mm_sub_epi8(_mm_set1_epi8(2), ge10), ge100));
#else
  for (int i = 0; i < 16; ++i) {
    const ByteText text = format_byte(in[i]);
    chars[i] = text.chars;
    length[i] = static_cast<std::uint8_t>(text.length);
  }
#endif
}

/// Writes the four characters of `chars` (see ByteText) to `out`.
inline void put_byte_text(char* out, std::uint32_t chars) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, &chars, 4);
#else
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(chars >> (8 * i));
#endif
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
