// Megolm: encrypting and decrypting 1 KiB, decrypting a message far beyond
// the key's index, and the ratchet's fast advance on its own.
#include <vector>

#include "bench_support.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/outbound_session.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using namespace kqs_bench;

namespace {

constexpr std::uint32_t kFarIndex = (1u << 24) + 5;
// Messages (or receivers) used per repetition: each decryption moves the
// receiver on, so every iteration needs its own.
constexpr benchmark::IterationCount kDecryptions = 300;

InboundGroupSession receiver_of(const OutboundGroupSession& sender) {
  const SecretBytes key = sender.session_key();
  return InboundGroupSession::from_session_sharing(ByteView(key.data(), key.size()));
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

void encrypt(benchmark::State& state) {
  OutboundGroupSession sender = OutboundGroupSession::create();
  const Bytes plaintext = pattern_bytes(kMessageSize);
  for (auto _ : state)
    benchmark::DoNotOptimize(sender.encrypt(view_of(plaintext)).data());
}
BENCHMARK(encrypt)->Name("op:megolm_encrypt_1KiB")->Unit(benchmark::kMicrosecond);

// Messages in the order sent, each parsed from its bytes: the receiver's
// working ratchet moves one step per message.
void decrypt(benchmark::State& state) {
  OutboundGroupSession sender = OutboundGroupSession::create();
  InboundGroupSession receiver = receiver_of(sender);
  const Bytes plaintext = pattern_bytes(kMessageSize);
  std::vector<Bytes> messages;
  for (benchmark::IterationCount i = 0; i < kDecryptions; ++i) {
    messages.push_back(sender.encrypt(view_of(plaintext)));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const DecryptedMessage out =
        receiver.decrypt(parse_message(view_of(messages[next++])));
    benchmark::DoNotOptimize(out.plaintext.data());
  }
}
BENCHMARK(decrypt)
    ->Name("op:megolm_decrypt_1KiB")
    ->Iterations(kDecryptions)
    ->Unit(benchmark::kMicrosecond);

// A message at 2^24 + 5 for receivers that hold the key at index 0: each
// iteration has a receiver of its own, made before timing.
void decrypt_far(benchmark::State& state) {
  const OutboundGroupSession sender = OutboundGroupSession::create();
  const InboundGroupSession at_zero = receiver_of(sender);
  const Bytes message = message_at(sender, kFarIndex, pattern_bytes(kMessageSize));
  std::vector<InboundGroupSession> receivers;
  for (benchmark::IterationCount i = 0; i < kDecryptions; ++i) {
    receivers.push_back(restored(at_zero));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const DecryptedMessage out =
        receivers[next++].decrypt(parse_message(view_of(message)));
    benchmark::DoNotOptimize(out.plaintext.data());
  }
}
BENCHMARK(decrypt_far)
    ->Name("op:megolm_decrypt_far_1KiB")
    ->Iterations(kDecryptions)
    ->Unit(benchmark::kMicrosecond);

// The ratchet alone. To 2^24 + 5: 9 HMACs (part 0 once, reseeding the
// three below it; part 3 five times). To 2^32 - 1, the longest advance:
// 255 moves of every part, 1026 HMACs.
void register_ratchet_advance(const char* row, std::uint32_t target) {
  benchmark::RegisterBenchmark(row, [target](benchmark::State& state) {
    const Ratchet origin = Ratchet::random();
    for (auto _ : state) {
      Ratchet ratchet = origin.clone();
      ratchet.advance_to(target);
      benchmark::DoNotOptimize(ratchet.inner().data());
    }
  })->Unit(benchmark::kMicrosecond);
}

const bool floors_registered = [] {
  register_ratchet_advance("op:megolm_ratchet_advance_far", kFarIndex);
  register_ratchet_advance("op:megolm_ratchet_advance_max", 0xffffffff);
  register_floor("megolm_encrypt_1KiB", "megolm_encrypt", kMessageSize)
      ->Unit(benchmark::kMicrosecond);
  register_floor("megolm_decrypt_1KiB", "megolm_decrypt", kMessageSize)
      ->Unit(benchmark::kMicrosecond);
  register_floor("megolm_decrypt_far_1KiB", "megolm_decrypt_far", kMessageSize)
      ->Unit(benchmark::kMicrosecond);
  register_floor("megolm_ratchet_advance_far", "hmacs", 9)->Unit(benchmark::kMicrosecond);
  register_floor("megolm_ratchet_advance_max", "hmacs", 1026)
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
