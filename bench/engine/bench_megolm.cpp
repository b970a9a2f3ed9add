// Megolm costs: the ratchet's fast advance, decrypting a message far beyond
// the key's index, and encrypting. See bench/README.md for the command.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/crypto/init.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/outbound_session.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;

namespace {

const bool crypto_ready = [] {
  if (!initialise_crypto()) std::abort();
  return true;
}();

constexpr std::uint32_t kFarIndex = (1u << 24) + 5;

// A sender whose key was shared at index 0 and which has since moved on to
// `index`, with the message it encrypts there.
struct FarMessage {
  OutboundGroupSession sender = OutboundGroupSession::create();
  InboundGroupSession receiver_at_zero = shared_at_zero();
  Bytes message;

  explicit FarMessage(std::uint32_t index) {
    const OutboundGroupState& state = sender.state();
    Ratchet moved = state.ratchet.clone();
    moved.advance_to(index);
    OutboundGroupSession far = OutboundGroupSession::restore(
        OutboundGroupState{std::move(moved), state.signing_key.clone(), state.config});
    message = far.encrypt(Bytes(64, 'x'));
  }

  InboundGroupSession shared_at_zero() const {
    const SecretBytes key = sender.session_key();
    return InboundGroupSession::from_session_sharing(ByteView(key.data(), key.size()));
  }
  InboundGroupSession fresh_receiver() const {
    const InboundGroupState& s = receiver_at_zero.state();
    return InboundGroupSession::restore(InboundGroupState{
        s.initial_ratchet.clone(), s.signing_key, s.signing_key_verified, s.config});
  }
};

void BM_RatchetAdvance(benchmark::State& state) {
  const Ratchet origin = Ratchet::random();
  const auto target = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    Ratchet ratchet = origin.clone();
    ratchet.advance_to(target);
    benchmark::DoNotOptimize(ratchet.inner().data());
  }
}
// 2^24 + 5: one move of part 0, five of part 3. 2^32 - 1: the most work any
// advance can take (255 moves of every part).
BENCHMARK(BM_RatchetAdvance)
    ->Arg(kFarIndex)
    ->Arg(0xffffffff)
    ->Unit(benchmark::kMicrosecond);

void BM_DecryptFarFromIndexZero(benchmark::State& state) {
  const FarMessage far(kFarIndex);
  const MegolmMessage message = parse_message(far.message);
  for (auto _ : state) {
    InboundGroupSession receiver = far.fresh_receiver();  // latest ratchet back at 0
    const DecryptedMessage out = receiver.decrypt(message);
    benchmark::DoNotOptimize(out.plaintext.data());
  }
}
BENCHMARK(BM_DecryptFarFromIndexZero)->Unit(benchmark::kMicrosecond);

void BM_DecryptAtLatestIndex(benchmark::State& state) {
  const FarMessage far(kFarIndex);
  const MegolmMessage message = parse_message(far.message);
  InboundGroupSession receiver = far.fresh_receiver();
  receiver.decrypt(message);  // the latest ratchet now sits at the message's index
  for (auto _ : state) {
    const DecryptedMessage out = receiver.decrypt(message);
    benchmark::DoNotOptimize(out.plaintext.data());
  }
}
BENCHMARK(BM_DecryptAtLatestIndex)->Unit(benchmark::kMicrosecond);

void BM_Encrypt(benchmark::State& state) {
  OutboundGroupSession sender = OutboundGroupSession::create();
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(sender.encrypt(plaintext).data());
}
BENCHMARK(BM_Encrypt)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
