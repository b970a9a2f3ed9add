// Pickle and unpickle costs (record plus envelope, as the routines pay
// them) of the largest objects: an account holding 5000 one-time keys, an
// Olm session with 5 receiving chains of 40 kept message keys each, and the
// Megolm sessions. BM_X25519Base5000 is the floor an account unpickle is
// held to: 5000 Curve25519 public-key computations, which reading the
// account must not pay up front. See bench/README.md for the command.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "engine/crypto/init.h"
#include "engine/olm/account.h"
#include "engine/olm/message.h"
#include "engine/olm/session.h"
#include "pickle/account_record.h"
#include "pickle/envelope.h"
#include "pickle/group_session_records.h"
#include "pickle/olm_session_record.h"

using namespace kqs::engine;
using namespace kqs::pickle;

namespace {

const bool crypto_ready = [] {
  if (!initialise_crypto()) std::abort();
  return true;
}();

PickleKey bench_key() {
  PickleKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

olm::Account account_with_keys(std::size_t n) {
  olm::Account account = olm::Account::create();
  account.one_time_keys().generate(n);
  account.fallback_keys().generate();
  return account;
}

ByteView text_view(const std::string& text) { return ByteView(text); }

olm::NormalMessage normal_of(const olm::OlmMessage& message) {
  if (message.type == olm::MessageType::PreKey)
    return olm::PreKeyMessage::parse(message.bytes)->message;
  return *olm::NormalMessage::parse(message.bytes);
}

// Bob's session after six turns in each of which Alice sent 42 messages and
// Bob read only the last: five receiving chains (the oldest dropped), each
// keeping the newest 40 skipped message keys.
olm::Session session_with_full_chains() {
  olm::Account alice = olm::Account::create();
  olm::Account bob = olm::Account::create();
  bob.one_time_keys().generate(1);
  olm::Session a = olm::Session::create_outbound(
      alice, bob.curve25519_key(), bob.one_time_keys().public_keys().begin()->second);
  auto first = olm::PreKeyMessage::parse(a.encrypt(text_view("first")).bytes);
  olm::Session b =
      olm::Session::create_inbound(bob, alice.curve25519_key(), *first).session;
  for (int turn = 0; turn < 6; ++turn) {
    olm::OlmMessage last;
    for (int i = 0; i < 42; ++i) last = a.encrypt(text_view("message"));
    b.decrypt(normal_of(last));
    a.decrypt(normal_of(b.encrypt(text_view("ack"))));
  }
  if (b.state().receiving_chains.size() != olm::kMaxReceivingChains) std::abort();
  return b;
}

template <class Object, class Write>
void pickle_loop(benchmark::State& state, const Object& object, Write write) {
  const PickleKey key = bench_key();
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string text = encode_pickle_envelope(write(object), key);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(size);
}

template <class Object, class Write, class Read>
void unpickle_loop(benchmark::State& state, const Object& object, Write write,
                   Read read) {
  const PickleKey key = bench_key();
  const std::string text = encode_pickle_envelope(write(object), key);
  for (auto _ : state) {
    auto record = decode_pickle_envelope(text, key);
    auto restored = read(*record);
    if (!restored) std::abort();
    benchmark::DoNotOptimize(&*restored);
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_AccountPickle5000(benchmark::State& state) {
  const olm::Account account = account_with_keys(5000);
  pickle_loop(state, account, write_account_record);
}

void BM_AccountUnpickle5000(benchmark::State& state) {
  const olm::Account account = account_with_keys(5000);
  unpickle_loop(state, account, write_account_record, read_account_record);
}

// The floor: what computing every one-time public key on reading would cost.
void BM_X25519Base5000(benchmark::State& state) {
  unsigned char secret[crypto_scalarmult_curve25519_SCALARBYTES];
  unsigned char public_key[crypto_scalarmult_curve25519_BYTES];
  randombytes_buf(secret, sizeof secret);
  for (auto _ : state) {
    for (int i = 0; i < 5000; ++i) {
      secret[0] = static_cast<unsigned char>(i);
      if (crypto_scalarmult_curve25519_base(public_key, secret) != 0) std::abort();
      benchmark::DoNotOptimize(public_key);
    }
  }
  sodium_memzero(secret, sizeof secret);
}

void BM_OlmSessionPickleFullChains(benchmark::State& state) {
  const olm::Session session = session_with_full_chains();
  pickle_loop(state, session, write_olm_session_record);
}

void BM_OlmSessionUnpickleFullChains(benchmark::State& state) {
  const olm::Session session = session_with_full_chains();
  unpickle_loop(state, session, write_olm_session_record, read_olm_session_record);
}

void BM_MegolmOutboundPickle(benchmark::State& state) {
  const auto session = megolm::OutboundGroupSession::create();
  pickle_loop(state, session, write_outbound_group_record);
}

void BM_MegolmOutboundUnpickle(benchmark::State& state) {
  const auto session = megolm::OutboundGroupSession::create();
  unpickle_loop(state, session, write_outbound_group_record, read_outbound_group_record);
}

megolm::InboundGroupSession inbound_session() {
  const auto sender = megolm::OutboundGroupSession::create();
  const SecretBytes key = sender.session_key();
  return megolm::InboundGroupSession::from_session_sharing(
      ByteView(key.data(), key.size()));
}

void BM_MegolmInboundPickle(benchmark::State& state) {
  const auto session = inbound_session();
  pickle_loop(state, session, write_inbound_group_record);
}

void BM_MegolmInboundUnpickle(benchmark::State& state) {
  const auto session = inbound_session();
  unpickle_loop(state, session, write_inbound_group_record, read_inbound_group_record);
}

}  // namespace

BENCHMARK(BM_AccountPickle5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountUnpickle5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X25519Base5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OlmSessionPickleFullChains)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlmSessionUnpickleFullChains)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MegolmOutboundPickle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MegolmOutboundUnpickle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MegolmInboundPickle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MegolmInboundUnpickle)->Unit(benchmark::kMicrosecond);
