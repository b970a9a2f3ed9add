#include "engine/crypto/hmac.h"

#include <cstring>

namespace kqs::engine {

namespace {
constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;
}  // namespace

HmacSha256::HmacSha256(ByteView key) noexcept {
  if (key.size() > pad_.size()) {
    Sha256 hash;
    hash.update(key);
    hash.finish(pad_.data());
  } else if (!key.empty()) {
    std::memcpy(pad_.data(), key.data(), key.size());
  }
  for (std::size_t i = 0; i < pad_.size(); ++i) pad_[i] ^= kInnerPad;
  inner_.update(ByteView(pad_.data(), pad_.size()));
}

HmacSha256Output HmacSha256::finish() noexcept {
  HmacSha256Output inner_digest;
  inner_.finish(inner_digest.data());
  for (std::size_t i = 0; i < pad_.size(); ++i) pad_[i] ^= kInnerPad ^ kOuterPad;
  Sha256 outer;
  outer.update(ByteView(pad_.data(), pad_.size()));
  outer.update(ByteView(inner_digest.data(), inner_digest.size()));
  HmacSha256Output result;
  outer.finish(result.data());
  return result;
}

HmacSha256Output hmac_sha256(ByteView key, ByteView data) noexcept {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish();
}

}  // namespace kqs::engine
