// Accounts: creation, one-time keys, signing and verifying, and the pickle
// of an account holding 5000 unpublished one-time keys.
#include <string>

#include "bench_support.h"
#include "engine/olm/account.h"
#include "pickle/account_record.h"
#include "pickle/envelope.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using namespace kqs_bench;

namespace {

constexpr std::size_t kKeys = 5000;

// Made once: 5000 keys take a while, and every pickle benchmark reads them.
const Account& account_with_keys() {
  static const Account account = [] {
    Account made = Account::create();
    made.one_time_keys().generate(kKeys);
    return made;
  }();
  return account;
}

const kqs::pickle::PickleKey& pickle_key() {
  static const kqs::pickle::PickleKey key = [] {
    kqs::pickle::PickleKey made;
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i);
    return made;
  }();
  return key;
}

const std::string& account_pickle() {
  static const std::string text = kqs::pickle::encode_pickle_envelope(
      kqs::pickle::write_account_record(account_with_keys()), pickle_key());
  return text;
}

// The ciphertext inside the pickle text: unpadded base64 of ciphertext and
// an 8-byte tag.
std::size_t pickle_ciphertext_size() { return account_pickle().size() * 3 / 4 - 8; }

void account_new(benchmark::State& state) {
  for (auto _ : state) {
    const Account account = Account::create();
    benchmark::DoNotOptimize(account.ed25519_key().data());
  }
}
BENCHMARK(account_new)->Name("op:account_new")->Unit(benchmark::kMicrosecond);

void one_time_keys(benchmark::State& state) {
  for (auto _ : state) {
    OneTimeKeyStore store;
    store.generate(kKeys);
    benchmark::DoNotOptimize(store.size());
  }
}
BENCHMARK(one_time_keys)->Name("op:one_time_keys_5000")->Unit(benchmark::kMillisecond);

void sign(benchmark::State& state) {
  const Account account = Account::create();
  const Bytes message = pattern_bytes(kMessageSize);
  for (auto _ : state) {
    const Ed25519Signature signature = account.sign(view_of(message));
    benchmark::DoNotOptimize(signature.data());
  }
}
BENCHMARK(sign)->Name("op:sign_1KiB")->Unit(benchmark::kMicrosecond);

void verify(benchmark::State& state) {
  const Account account = Account::create();
  const Bytes message = pattern_bytes(kMessageSize);
  const Ed25519Signature signature = account.sign(view_of(message));
  bool verified = true;
  for (auto _ : state) {
    verified =
        verified && ed25519_verify(account.ed25519_key(), view_of(message), signature);
  }
  if (!verified) state.SkipWithError("the signature did not verify");
}
BENCHMARK(verify)->Name("op:verify_1KiB")->Unit(benchmark::kMicrosecond);

void account_pickle_bench(benchmark::State& state) {
  const Account& account = account_with_keys();
  for (auto _ : state) {
    const std::string text = kqs::pickle::encode_pickle_envelope(
        kqs::pickle::write_account_record(account), pickle_key());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(account_pickle_bench)
    ->Name("op:account_pickle_5000")
    ->Unit(benchmark::kMillisecond);

void account_unpickle_bench(benchmark::State& state) {
  const std::string& text = account_pickle();
  bool read = true;
  for (auto _ : state) {
    const auto record = kqs::pickle::decode_pickle_envelope(text, pickle_key());
    const auto account =
        record ? kqs::pickle::read_account_record(*record) : std::nullopt;
    read = read && account && account->one_time_keys().size() == kKeys;
  }
  if (!read) state.SkipWithError("the pickle did not read back");
}
BENCHMARK(account_unpickle_bench)
    ->Name("op:account_unpickle_5000")
    ->Unit(benchmark::kMillisecond);

const bool floors_registered = [] {
  register_floor("account_new", "account_new", 0)->Unit(benchmark::kMicrosecond);
  register_floor("one_time_keys_5000", "one_time_keys", kKeys)
      ->Unit(benchmark::kMillisecond);
  register_floor("sign_1KiB", "sign", kMessageSize)->Unit(benchmark::kMicrosecond);
  register_floor("verify_1KiB", "verify", kMessageSize)->Unit(benchmark::kMicrosecond);
  // The pickle floors need the record's size, known once the account exists.
  benchmark::RegisterBenchmark("floor:account_pickle_5000", [](benchmark::State& state) {
    const auto work = make_floor("pickle", pickle_ciphertext_size());
    for (auto _ : state) work->run();
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("floor:account_unpickle_5000", [](benchmark::State&
                                                                     state) {
    const auto work = make_floor("unpickle_account", pickle_ciphertext_size());
    for (auto _ : state) work->run();
  })->Unit(benchmark::kMillisecond);
  // What unpickling must stay well below: deriving every key's public key.
  register_floor("x25519_base_5000", "x25519_base", kKeys)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
