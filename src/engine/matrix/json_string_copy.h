#ifndef KQS_ENGINE_MATRIX_JSON_STRING_COPY_H
#define KQS_ENGINE_MATRIX_JSON_STRING_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/matrix/json_scalars.h"

namespace kqs::engine::matrix {

// Copying decoded strings into canonical text, where most strings need no
// escape at all: the bytes are moved and checked in blocks of 16 (8 without
// SSE2), the last block overlapping the one before it, so that a string
// costs a few loads and stores rather than a loop over its bytes or a call
// to memcpy. Nothing is read or written past the string's n bytes.

namespace detail {

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint32_t load4(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

#if defined(__SSE2__)
inline unsigned special_mask16(__m128i v) noexcept {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, low), low);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}
#endif

// Copies n < 16 bytes, the tail word overlapping the head one.
inline void copy_short(char* dst, const char* s, std::size_t n) noexcept {
  if (n >= 8) {
    const std::uint64_t head = load8(s), tail = load8(s + n - 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    const std::uint32_t head = load4(s), tail = load4(s + n - 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = s[i];
  }
}

inline bool short_is_plain(const char* s, std::size_t n) noexcept {
  if (n >= 8) return (special_bytes(load8(s)) | special_bytes(load8(s + n - 8))) == 0;
  if (n >= 4) return (special_bytes(load4(s)) | special_bytes(load4(s + n - 4))) == 0;
  return plain_run(s, s + n) == n;
}

}  // namespace detail

/// Copies the n bytes at s to dst (the ranges do not overlap).
inline void copy_string_bytes(char* dst, const char* s, std::size_t n) noexcept {
#if defined(__SSE2__)
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    if (i != n)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
    return;
  }
  detail::copy_short(dst, s, n);
#else
  std::memcpy(dst, s, n);
#endif
}

/// Copies the n bytes at s to dst in whole blocks of 16, reading and writing
/// up to 15 bytes past them: for callers whose input is padded and whose
/// output has room beyond what they write.
inline void copy_blocks(char* dst, const char* s, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; i += 16) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
#else
    std::memcpy(dst + i, s + i, 16);
#endif
  }
}

/// Copies the bytes at s up to the first one that needs an escape (`"`,
/// `\`, below 0x20) or up to n, and returns how many that is. Bytes of dst
/// up to dst + n may be written beyond the returned count.
inline std::size_t copy_plain_prefix(char* dst, const char* s, std::size_t n) noexcept {
#if defined(__SSE2__)
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
      if (const unsigned m = detail::special_mask16(v))
        return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    if (i != n) {
      // The bytes before i in this block were found plain already.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), v);
      if (const unsigned m = detail::special_mask16(v))
        return n - 16 + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return n;
  }
  if (detail::short_is_plain(s, n)) {
    detail::copy_short(dst, s, n);
    return n;
  }
#endif
  const std::size_t run = detail::plain_run(s, s + n);
  std::memcpy(dst, s, run);
  return run;
}

}  // namespace kqs::engine::matrix

#endif
