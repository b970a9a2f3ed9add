#include "engine/olm/session.h"

#include <limits>

#include "engine/error.h"
#include "engine/olm/message_cipher.h"
#include "engine/olm/ratchet_kdf.h"

namespace kqs::engine::olm {

namespace {

// The step a device takes when it sends after receiving a new ratchet key
// T_(i-1): a new key pair T_i and R_i || C_i,0 from DH(T_i, T_(i-1)).
ActiveSendingRatchet step_to_active(const InactiveSendingRatchet& inactive,
                                    Curve25519KeyPair new_ratchet_key) {
  RootAndChainKey next =
      root_step(inactive.root_key, new_ratchet_key.secret, inactive.ratchet_key);
  ActiveSendingRatchet active{
      inactive.ratchet_key,
      inactive.ratchet_count.next(),
      ActiveRatchetKeys{std::move(next.root_key), std::move(new_ratchet_key.secret),
                        new_ratchet_key.public_key},
      ChainKey{std::move(next.chain_key), 0},
  };
  return active;
}

}  // namespace

OlmMessage Session::encrypt(ByteView plaintext) {
  return encrypt(plaintext, [] { return Curve25519KeyPair::generate(); });
}

OlmMessage Session::encrypt(ByteView plaintext, const KeyPairSource& new_ratchet_key) {
  OlmMessage out;
  encrypt(plaintext, new_ratchet_key,
          [&out](OlmMessage& message) { out = std::move(message); });
  return out;
}

void Session::encrypt(ByteView plaintext, FunctionRef<void(OlmMessage&)> deliver) {
  encrypt(
      plaintext, [] { return Curve25519KeyPair::generate(); }, deliver);
}

void Session::encrypt(ByteView plaintext, const KeyPairSource& new_ratchet_key,
                      FunctionRef<void(OlmMessage&)> deliver) {
  // A new sending chain is made on the side and kept only if the message is.
  std::optional<ActiveSendingRatchet> stepped;
  if (const auto* inactive =
          std::get_if<InactiveSendingRatchet>(&state_.sending_ratchet)) {
    stepped = step_to_active(*inactive, new_ratchet_key());
  }
  ActiveSendingRatchet& sender =
      stepped ? *stepped : std::get<ActiveSendingRatchet>(state_.sending_ratchet);
  ChainKey& chain = sender.symmetric_key_ratchet;
  if (chain.index == std::numeric_limits<std::uint64_t>::max()) {
    fail(ErrorCode::CounterExhausted);
  }

  // M_i,j and C_i,(j+1) are both made before the message is handed over;
  // what follows the hand-over only moves them into place.
  ChainKey next = chain.clone();
  const MessageKeySecret message_key = next.take_message_key();
  OlmMessage message;
  message.bytes = seal_message(message_key, sender.active_ratchet.public_key(),
                               chain.index, plaintext);
  if (!has_received_message()) {
    message.type = MessageType::PreKey;
    message.bytes = encode_pre_key_message(state_.session_keys, message.bytes);
  }

  deliver(message);
  chain = std::move(next);
  if (stepped) state_.sending_ratchet = std::move(*stepped);
}

}  // namespace kqs::engine::olm
