#ifndef KQS_ENGINE_MEGOLM_RATCHET_H
#define KQS_ENGINE_MEGOLM_RATCHET_H

#include <cstddef>
#include <cstdint>

#include "engine/secret/secret_array.h"

namespace kqs::engine::megolm {

inline constexpr std::size_t kRatchetPartSize = 32;
inline constexpr std::size_t kRatchetParts = 4;
inline constexpr std::size_t kRatchetSize = kRatchetPartSize * kRatchetParts;

/// The 128 ratchet bytes R(i): parts R(i,0) .. R(i,3) in that order, R(i,0)
/// being the part that changes least often.
using RatchetBytes = SecretArray<kRatchetSize, struct MegolmRatchetTag>;

/// The Megolm ratchet: R(i) and its 32-bit index i. It only moves forward.
class Ratchet {
 public:
  Ratchet(RatchetBytes inner, std::uint32_t counter) noexcept
      : inner_(std::move(inner)), counter_(counter) {}

  /// 128 random bytes at index 0.
  static Ratchet random();

  Ratchet clone() const noexcept { return Ratchet(inner_.clone(), counter_); }

  const RatchetBytes& inner() const noexcept { return inner_; }
  std::uint32_t counter() const noexcept { return counter_; }

  /// One step, from i to i + 1 (wrapping at 2^32 as the index does).
  void advance();

  /// Moves to `index`, which must not be below the current index. Costs at
  /// most 4 * 255 HMACs whatever the distance, and gives exactly the bytes
  /// that stepping one index at a time would.
  void advance_to(std::uint32_t index);

 private:
  std::uint8_t* part(std::size_t j) noexcept {
    return inner_.data() + j * kRatchetPartSize;
  }
  // R(to) = H_to(R(from)), where H_k(A) = HMAC-SHA-256 keyed by A over the byte k.
  void rehash(std::size_t from, std::size_t to);
  // Ratchet parts 3 down to `from` are rebuilt from part `from`, that part
  // last, so every one is made from its old value.
  void reseed_from(std::size_t from);

  RatchetBytes inner_;
  std::uint32_t counter_;
};

}  // namespace kqs::engine::megolm

#endif
