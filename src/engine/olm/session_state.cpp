#include "engine/olm/session_state.h"

#include <limits>

#include "engine/crypto/hmac.h"

namespace kqs::engine::olm {

namespace {
constexpr std::uint8_t kMessageKeySeed = 0x01;
constexpr std::uint8_t kChainKeySeed = 0x02;
}  // namespace

RatchetStepCount RatchetStepCount::next() const noexcept {
  if (!known || *known == std::numeric_limits<std::uint64_t>::max()) return unknown();
  return {*known + 1};
}

SecretArray<32> ChainKey::message_key() const noexcept {
  return hmac_sha256(ByteView(key.data(), key.size()), ByteView(&kMessageKeySeed, 1));
}

void ChainKey::advance() noexcept {
  key = hmac_sha256(ByteView(key.data(), key.size()), ByteView(&kChainKeySeed, 1));
  ++index;
}

}  // namespace kqs::engine::olm
