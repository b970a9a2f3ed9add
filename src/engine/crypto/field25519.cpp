#include "engine/crypto/field25519.h"

#ifndef __SIZEOF_INT128__
#include <sodium.h>
#endif

namespace kqs::engine::field25519 {

#ifdef __SIZEOF_INT128__

namespace {

__extension__ using u128 = unsigned __int128;

// An element as five 51-bit limbs, least significant first. Limbs may run a
// little over 51 bits between operations; every operation below takes limbs
// under 2^53 and returns limbs under 2^52.
struct Fe {
  std::uint64_t v[5];
};

constexpr std::uint64_t kMask = (std::uint64_t{1} << 51) - 1;

// d = -121665 / 121666 mod p.
constexpr Fe kD = {{929955233495203, 466365720129213, 1662059464998953, 2033849074728123,
                    1442794654840575}};

std::uint64_t load64(const std::uint8_t* s) noexcept {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | s[i];
  return x;
}

Fe from_bytes(const std::uint8_t* s) noexcept {
  return {{load64(s) & kMask, (load64(s + 6) >> 3) & kMask, (load64(s + 12) >> 6) & kMask,
           (load64(s + 19) >> 1) & kMask, (load64(s + 24) >> 12) & kMask}};
}

// The exponentiation is a chain of 250-odd squarings: a call between two of
// them costs as much as the arithmetic, so each operation is forced inline.
#define KQS_FIELD_INLINE inline __attribute__((always_inline))

// Carries the five wide column sums into limbs, folding the top carry back
// with 2^255 = 19: two chains side by side (0 -> 1 -> 2 -> 3 and 3 -> 4 ->
// 0 -> 1), then one more step each, for a shorter path than one chain.
KQS_FIELD_INLINE Fe carry(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) noexcept {
  r1 += static_cast<std::uint64_t>(r0 >> 51);
  r4 += static_cast<std::uint64_t>(r3 >> 51);
  Fe h;
  h.v[0] = (static_cast<std::uint64_t>(r0) & kMask) + 19 * static_cast<std::uint64_t>(r4 >> 51);
  r2 += static_cast<std::uint64_t>(r1 >> 51);
  h.v[1] = static_cast<std::uint64_t>(r1) & kMask;
  h.v[4] = static_cast<std::uint64_t>(r4) & kMask;
  h.v[3] = (static_cast<std::uint64_t>(r3) & kMask) + static_cast<std::uint64_t>(r2 >> 51);
  h.v[2] = static_cast<std::uint64_t>(r2) & kMask;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask;
  h.v[4] += h.v[3] >> 51;
  h.v[3] &= kMask;
  return h;
}

KQS_FIELD_INLINE Fe mul(const Fe& a, const Fe& b) noexcept {
  const std::uint64_t* x = a.v;
  const std::uint64_t* y = b.v;
  const std::uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
  const u128 r0 = u128{x[0]} * y[0] + u128{x[1]} * y4 + u128{x[2]} * y3 + u128{x[3]} * y2 +
                  u128{x[4]} * y1;
  const u128 r1 = u128{x[0]} * y[1] + u128{x[1]} * y[0] + u128{x[2]} * y4 + u128{x[3]} * y3 +
                  u128{x[4]} * y2;
  const u128 r2 = u128{x[0]} * y[2] + u128{x[1]} * y[1] + u128{x[2]} * y[0] +
                  u128{x[3]} * y4 + u128{x[4]} * y3;
  const u128 r3 = u128{x[0]} * y[3] + u128{x[1]} * y[2] + u128{x[2]} * y[1] +
                  u128{x[3]} * y[0] + u128{x[4]} * y4;
  const u128 r4 = u128{x[0]} * y[4] + u128{x[1]} * y[3] + u128{x[2]} * y[2] +
                  u128{x[3]} * y[1] + u128{x[4]} * y[0];
  return carry(r0, r1, r2, r3, r4);
}

KQS_FIELD_INLINE Fe sq(const Fe& a) noexcept {
  const std::uint64_t* x = a.v;
  const std::uint64_t x0_2 = 2 * x[0], x1_2 = 2 * x[1], x1_38 = 38 * x[1], x2_38 = 38 * x[2],
                      x3_38 = 38 * x[3], x3_19 = 19 * x[3], x4_19 = 19 * x[4];
  const u128 r0 = u128{x[0]} * x[0] + u128{x1_38} * x[4] + u128{x2_38} * x[3];
  const u128 r1 = u128{x0_2} * x[1] + u128{x2_38} * x[4] + u128{x3_19} * x[3];
  const u128 r2 = u128{x0_2} * x[2] + u128{x[1]} * x[1] + u128{x3_38} * x[4];
  const u128 r3 = u128{x0_2} * x[3] + u128{x1_2} * x[2] + u128{x4_19} * x[4];
  const u128 r4 = u128{x0_2} * x[4] + u128{x1_2} * x[3] + u128{x[2]} * x[2];
  return carry(r0, r1, r2, r3, r4);
}

Fe sq_times(Fe a, int n) noexcept {
  for (int i = 0; i < n; ++i) a = sq(a);
  return a;
}

Fe add_small(const Fe& a, std::uint64_t k) noexcept {
  Fe h = a;
  h.v[0] += k;
  return h;
}

// a - 1, kept non-negative by adding 2p first.
Fe minus_one(const Fe& a) noexcept {
  return {{a.v[0] + 0xfffffffffffda - 1, a.v[1] + 0xffffffffffffe, a.v[2] + 0xffffffffffffe,
           a.v[3] + 0xffffffffffffe, a.v[4] + 0xffffffffffffe}};
}

// z^((p - 1) / 2) = z^(2^254 - 10): 1 for a non-zero square, p - 1 for a
// non-square, 0 for 0. The chain is the usual one to z^(2^250 - 1).
Fe legendre(const Fe& z) noexcept {
  const Fe z2 = sq(z);
  const Fe z4 = sq(z2);
  const Fe z9 = mul(sq(z4), z);
  const Fe z11 = mul(z9, z2);
  const Fe z_5 = mul(sq(z11), z9);                  // 2^5 - 1
  const Fe z_10 = mul(sq_times(z_5, 5), z_5);       // 2^10 - 1
  const Fe z_20 = mul(sq_times(z_10, 10), z_10);    // 2^20 - 1
  const Fe z_40 = mul(sq_times(z_20, 20), z_20);    // 2^40 - 1
  const Fe z_50 = mul(sq_times(z_40, 10), z_10);    // 2^50 - 1
  const Fe z_100 = mul(sq_times(z_50, 50), z_50);   // 2^100 - 1
  const Fe z_200 = mul(sq_times(z_100, 100), z_100);  // 2^200 - 1
  const Fe z_250 = mul(sq_times(z_200, 50), z_50);  // 2^250 - 1
  return mul(sq_times(z_250, 4), mul(z4, z2));       // 2^254 - 16 + 6
}

// The canonical value, every limb under 2^51 and the whole below p.
Fe reduce(Fe h) noexcept {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      h.v[i + 1] += h.v[i] >> 51;
      h.v[i] &= kMask;
    }
    h.v[0] += 19 * (h.v[4] >> 51);
    h.v[4] &= kMask;
  }
  // Now h < 2^255; it is at least p exactly when h + 19 reaches 2^255.
  std::uint64_t q = (h.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h.v[i] + q) >> 51;
  h.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask;
  }
  h.v[4] &= kMask;
  return h;
}

#undef KQS_FIELD_INLINE

}  // namespace

bool y_has_x(const std::uint8_t* y_bytes) noexcept {
  // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1. v is never 0 (-1/d is
  // not a square), so an x exists exactly when u v is a square or 0.
  const Fe y = from_bytes(y_bytes);
  const Fe y2 = sq(y);
  const Fe u = minus_one(y2);
  const Fe v = add_small(mul(kD, y2), 1);
  const Fe chi = reduce(legendre(mul(u, v)));
  // p - 1, the value for a non-square.
  const bool non_square = chi.v[0] == kMask - 19 && chi.v[1] == kMask && chi.v[2] == kMask &&
                          chi.v[3] == kMask && chi.v[4] == kMask;
  return !non_square;
}

#else

bool y_has_x(const std::uint8_t* y_bytes) noexcept {
  // Without 128-bit products: point addition decodes its operands and
  // refuses a y with no x (at three exponentiations instead of one).
  std::uint8_t point[crypto_core_ed25519_BYTES];
  for (int i = 0; i < 32; ++i) point[i] = y_bytes[i];
  point[31] &= 0x7f;
  std::uint8_t sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, point, point) == 0;
}

#endif

}  // namespace kqs::engine::field25519
