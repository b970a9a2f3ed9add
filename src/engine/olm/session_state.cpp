/*
 * Moves the ratchet state forward. A chain key yields a message key under one HMAC label and its
 * own successor under another, so a message key has to be taken before advance() overwrites the
 * key it comes from.
 */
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

MessageKeySecret ChainKey::message_key() const {
  return hmac_sha256(key.view(), ByteView(&kMessageKeySeed, 1));
}

void ChainKey::advance() {
  key = hmac_sha256(key.view(), ByteView(&kChainKeySeed, 1));
  ++index;
}

MessageKeySecret ChainKey::take_message_key() {
  HmacSha256 keyed(key.view());
  // Cloned before either label is absorbed, so both results start from the old chain key.
  HmacSha256 message = keyed.clone();
  message.update(ByteView(&kMessageKeySeed, 1));
  MessageKeySecret message_key = message.finish();
  keyed.update(ByteView(&kChainKeySeed, 1));
  key = keyed.finish();
  ++index;
  return message_key;
}

}  // namespace kqs::engine::olm
