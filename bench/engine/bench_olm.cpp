// Olm sessions: outbound creation, inbound creation from a pre-key message,
// and encrypting and decrypting 1 KiB in an established session.
#include <vector>

#include "bench_support.h"
#include "engine/olm/account.h"
#include "engine/olm/session.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using namespace kqs_bench;

namespace {

// Messages decrypted per repetition (each message key opens one message),
// and sessions created per repetition (each uses up a one-time key).
constexpr benchmark::IterationCount kDecryptions = 4000;
constexpr benchmark::IterationCount kInboundSessions = 100;

Curve25519PublicKey first_one_time_key(const Account& account) {
  return account.one_time_keys().public_keys().begin()->second;
}

PreKeyMessage parse_pre_key(const OlmMessage& message) {
  auto parsed = PreKeyMessage::parse(view_of(message.bytes));
  if (!parsed) std::abort();
  return std::move(*parsed);
}

NormalMessage parse_normal(const OlmMessage& message) {
  auto parsed = NormalMessage::parse(view_of(message.bytes));
  if (!parsed) std::abort();
  return std::move(*parsed);
}

// Alice and Bob after one message each way and Alice's next one: both
// sending chains are active, so an encryption is one chain step.
struct Conversation {
  Account alice = Account::create();
  Account bob = Account::create();
  Session a;
  Session b;

  Conversation() : a(start()), b(answer()) {
    const Bytes text = pattern_bytes(16);
    a.decrypt(parse_normal(b.encrypt(view_of(text))));
    b.decrypt(parse_normal(a.encrypt(view_of(text))));
  }

 private:
  Session start() {
    bob.one_time_keys().generate(1);
    return Session::create_outbound(alice, bob.curve25519_key(), first_one_time_key(bob));
  }
  Session answer() {
    const Bytes text = pattern_bytes(16);
    return std::move(Session::create_inbound(bob, alice.curve25519_key(),
                                             parse_pre_key(a.encrypt(view_of(text))))
                         .session);
  }
};

void outbound(benchmark::State& state) {
  const Account alice = Account::create();
  Account bob = Account::create();
  bob.one_time_keys().generate(1);
  const Curve25519PublicKey one_time_key = first_one_time_key(bob);
  for (auto _ : state) {
    const Session session =
        Session::create_outbound(alice, bob.curve25519_key(), one_time_key);
    benchmark::DoNotOptimize(&session);
  }
}
BENCHMARK(outbound)->Name("op:olm_outbound")->Unit(benchmark::kMicrosecond);

void encrypt(benchmark::State& state) {
  Conversation talk;
  const Bytes plaintext = pattern_bytes(kMessageSize);
  for (auto _ : state) {
    const OlmMessage message = talk.a.encrypt(view_of(plaintext));
    benchmark::DoNotOptimize(message.bytes.data());
  }
}
BENCHMARK(encrypt)->Name("op:olm_encrypt_1KiB")->Unit(benchmark::kMicrosecond);

// Each message is parsed from its bytes and decrypted, in the order sent.
void decrypt(benchmark::State& state) {
  Conversation talk;
  const Bytes plaintext = pattern_bytes(kMessageSize);
  std::vector<Bytes> messages;
  for (benchmark::IterationCount i = 0; i < kDecryptions; ++i) {
    messages.push_back(talk.a.encrypt(view_of(plaintext)).bytes);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const auto message = NormalMessage::parse(view_of(messages[next++]));
    const SecretBytes opened = talk.b.decrypt(*message);
    benchmark::DoNotOptimize(opened.data());
  }
}
BENCHMARK(decrypt)
    ->Name("op:olm_decrypt_1KiB")
    ->Iterations(kDecryptions)
    ->Unit(benchmark::kMicrosecond);

// Bob answers pre-key messages from as many new sessions of Alice's, each
// naming another of his one-time keys; the first message carries 1 KiB.
void inbound(benchmark::State& state) {
  const Account alice = Account::create();
  Account bob = Account::create();
  bob.one_time_keys().generate(static_cast<std::uint64_t>(kInboundSessions));
  const Bytes plaintext = pattern_bytes(kMessageSize);
  std::vector<Bytes> messages;
  for (const auto& [id, key] : bob.one_time_keys().public_keys()) {
    Session session = Session::create_outbound(alice, bob.curve25519_key(), key);
    messages.push_back(session.encrypt(view_of(plaintext)).bytes);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const auto message = PreKeyMessage::parse(view_of(messages[next++]));
    const Session::Inbound answered =
        Session::create_inbound(bob, alice.curve25519_key(), *message);
    benchmark::DoNotOptimize(answered.plaintext.data());
  }
}
BENCHMARK(inbound)
    ->Name("op:olm_inbound_1KiB")
    ->Iterations(kInboundSessions)
    ->Unit(benchmark::kMicrosecond);

const bool floors_registered = [] {
  register_floor("olm_outbound", "olm_outbound", 0)->Unit(benchmark::kMicrosecond);
  register_floor("olm_encrypt_1KiB", "olm_encrypt", kMessageSize)
      ->Unit(benchmark::kMicrosecond);
  register_floor("olm_decrypt_1KiB", "olm_decrypt", kMessageSize)
      ->Unit(benchmark::kMicrosecond);
  register_floor("olm_inbound_1KiB", "olm_inbound", kMessageSize)
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
