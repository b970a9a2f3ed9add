// Megolm: encrypting and decrypting 1 KiB, decrypting a message far beyond
// the key's index, and the ratchet's fast advance on its own.
#include <memory>
#include <vector>

#include "bench_support.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/outbound_session.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using namespace kqs_bench;

namespace {

constexpr std::uint32_t kFarIndex = (1u << 24) + 5;

InboundGroupSession receiver_of(const OutboundGroupSession& sender) {
  const SecretBytes key = sender.session_key();
  return InboundGroupSession::from_session_sharing(key.view());
}

// A copy of `receiver` as it was made, its working ratchet back at the
// first known index.
InboundGroupSession restored(const InboundGroupSession& receiver) {
  const InboundGroupState& s = receiver.state();
  return InboundGroupSession::restore(InboundGroupState{
      s.initial_ratchet.clone(), s.signing_key, s.signing_key_verified, s.config});
}

// The message `sender` would write at `index`, without stepping there.
Bytes message_at(const OutboundGroupSession& sender, std::uint32_t index,
                 const Bytes& plaintext) {
  const OutboundGroupState& state = sender.state();
  Ratchet moved = state.ratchet.clone();
  moved.advance_to(index);
  OutboundGroupSession far = OutboundGroupSession::restore(
      OutboundGroupState{std::move(moved), state.signing_key.clone(), state.config});
  return far.encrypt(view_of(plaintext));
}

Call encrypt(std::size_t) {
  auto sender = std::make_shared<OutboundGroupSession>(OutboundGroupSession::create());
  auto plaintext = std::make_shared<Bytes>(pattern_bytes(kMessageSize));
  return [sender, plaintext](std::size_t) {
    benchmark::DoNotOptimize(sender->encrypt(view_of(*plaintext)).data());
  };
}

// Messages in the order sent, each parsed from its bytes: the receiver's
// working ratchet moves one step per message.
Call decrypt(std::size_t calls) {
  OutboundGroupSession sender = OutboundGroupSession::create();
  auto receiver = std::make_shared<InboundGroupSession>(receiver_of(sender));
  const Bytes plaintext = pattern_bytes(kMessageSize);
  auto messages = std::make_shared<std::vector<Bytes>>();
  for (std::size_t i = 0; i < calls; ++i)
    messages->push_back(sender.encrypt(view_of(plaintext)));
  return [receiver, messages](std::size_t i) {
    const DecryptedMessage out =
        receiver->decrypt(parse_message(view_of((*messages)[i])));
    benchmark::DoNotOptimize(out.plaintext.data());
  };
}

// A message at 2^24 + 5 for receivers that hold the key at index 0: each
// call has a receiver of its own, made before timing.
Call decrypt_far(std::size_t calls) {
  const OutboundGroupSession sender = OutboundGroupSession::create();
  const InboundGroupSession at_zero = receiver_of(sender);
  auto message =
      std::make_shared<Bytes>(message_at(sender, kFarIndex, pattern_bytes(kMessageSize)));
  auto receivers = std::make_shared<std::vector<InboundGroupSession>>();
  for (std::size_t i = 0; i < calls; ++i) receivers->push_back(restored(at_zero));
  return [receivers, message](std::size_t i) {
    const DecryptedMessage out =
        (*receivers)[i].decrypt(parse_message(view_of(*message)));
    if (out.message_index != kFarIndex) std::abort();
  };
}

// The ratchet alone. To 2^24 + 5: 9 HMACs (part 0 once, reseeding the
// three below it; part 3 five times). To 2^32 - 1, the longest advance:
// 255 moves of every part, 1026 HMACs.
std::function<Call(std::size_t)> advance_to(std::uint32_t target) {
  return [target](std::size_t) -> Call {
    auto origin = std::make_shared<Ratchet>(Ratchet::random());
    return [origin, target](std::size_t) {
      Ratchet ratchet = origin->clone();
      ratchet.advance_to(target);
      benchmark::DoNotOptimize(ratchet.inner().data());
    };
  };
}

const bool registered = [] {
  register_row(
      {"megolm_encrypt_1KiB", 80, "megolm_encrypt", fixed_size(kMessageSize), encrypt});
  register_row(
      {"megolm_decrypt_1KiB", 40, "megolm_decrypt", fixed_size(kMessageSize), decrypt});
  register_row({"megolm_decrypt_far_1KiB", 40, "megolm_decrypt_far",
                fixed_size(kMessageSize), decrypt_far});
  register_row({"megolm_ratchet_advance_far", 1000, "hmacs", fixed_size(9),
                advance_to(kFarIndex)});
  register_row({"megolm_ratchet_advance_max", 10, "hmacs", fixed_size(1026),
                advance_to(0xffffffff)});
  return true;
}();

}  // namespace
