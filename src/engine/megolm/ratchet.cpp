#include "engine/megolm/ratchet.h"

#include <cstring>

#include "engine/crypto/hmac.h"
#include "engine/crypto/random.h"

namespace kqs::engine::megolm {

Ratchet Ratchet::random() {
  RatchetBytes inner;
  random_fill(inner.data(), inner.size());
  return Ratchet(std::move(inner), 0);
}

void Ratchet::rehash(std::size_t from, std::size_t to) {
  const std::uint8_t seed = static_cast<std::uint8_t>(to);
  const HmacSha256Output out =
      hmac_sha256(ByteView(part(from), kRatchetPartSize), ByteView(&seed, 1));
  std::memcpy(part(to), out.data(), kRatchetPartSize);
}

void Ratchet::reseed_from(std::size_t from) {
  for (std::size_t k = kRatchetParts - 1; k > from; --k) rehash(from, k);
  rehash(from, from);
}

void Ratchet::advance() {
  // h is the lowest-numbered part to move: the first for which i + 1 is a
  // multiple of 2^(8 * (3 - h)). R(i,3) moves every step, so h stops at 3.
  const std::uint32_t next = counter_ + 1;
  std::size_t h = 0;
  std::uint32_t mask = 0x00ffffff;
  while (h < kRatchetParts - 1 && (next & mask) != 0) {
    ++h;
    mask >>= 8;
  }
  reseed_from(h);
  counter_ = next;
}

void Ratchet::advance_to(std::uint32_t index) {
  // Ratchet part j counts the index's byte j (from the top). Moving it m times
  // reaches the next m-th multiple of 2^s; only the last of those moves
  // needs to reseed the parts below it, since the earlier reseeds would be
  // overwritten. So each part costs at most 255 HMACs plus a reseed.
  for (std::size_t j = 0; j < kRatchetParts; ++j) {
    const unsigned shift = 8 * static_cast<unsigned>(kRatchetParts - 1 - j);
    std::uint32_t moves = ((index >> shift) - (counter_ >> shift)) & 0xff;
    if (moves == 0) continue;
    while (--moves > 0) rehash(j, j);
    reseed_from(j);
    // Index reached: `index` with the bits below part j cleared.
    counter_ = (index >> shift) << shift;
  }
}

}  // namespace kqs::engine::megolm
