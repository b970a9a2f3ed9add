#include "engine/crypto/hmac.h"

#include <cstring>

namespace kqs::engine {

namespace {
constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;
}  // namespace

HmacSha256::HmacSha256(ByteView key) {
  if (key.size() > pad_.size()) {
    Sha256 hash;
    hash.update(key);
    hash.finish(pad_.data());
  } else if (!key.empty()) {
    std::memcpy(pad_.data(), key.data(), key.size());
  }
  for (std::size_t i = 0; i < pad_.size(); ++i) pad_[i] ^= kInnerPad;
  inner_.update(pad_.view());
}

HmacSha256Output HmacSha256::finish() {
  // The outer hash reuses the inner one's state buffer, and the inner digest
  // goes straight into the result it is then hashed into: no further buffer
  // holds key material, so the objects' own wipes cover everything.
  HmacSha256Output result;
  inner_.finish(result.data());
  for (std::size_t i = 0; i < pad_.size(); ++i) pad_[i] ^= kInnerPad ^ kOuterPad;
  inner_.restart();
  inner_.update(pad_.view());
  inner_.update(result.view());
  inner_.finish(result.data());
  return result;
}

HmacSha256 HmacSha256::clone() const noexcept { return HmacSha256(pad_, inner_); }

HmacSha256Output hmac_sha256(ByteView key, ByteView data) {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish();
}

}  // namespace kqs::engine
