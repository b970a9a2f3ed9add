// Olm sessions: outbound creation, inbound creation from a pre-key message,
// and encrypting and decrypting 1 KiB in an established session.
#include <memory>
#include <vector>

#include "bench_support.h"
#include "engine/olm/account.h"
#include "engine/olm/session.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using namespace kqs_bench;

namespace {

Curve25519PublicKey first_one_time_key(const Account& account) {
  return account.one_time_keys().public_keys().begin()->second;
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
    const OlmMessage first = a.encrypt(view_of(text));
    const auto message = PreKeyMessage::parse(view_of(first.bytes));
    if (!message) std::abort();
    return std::move(
        Session::create_inbound(bob, alice.curve25519_key(), *message).session);
  }
};

Call outbound(std::size_t) {
  auto alice = std::make_shared<Account>(Account::create());
  auto bob = std::make_shared<Account>(Account::create());
  bob->one_time_keys().generate(1);
  const Curve25519PublicKey one_time_key = first_one_time_key(*bob);
  return [alice, bob, one_time_key](std::size_t) {
    const Session session =
        Session::create_outbound(*alice, bob->curve25519_key(), one_time_key);
    benchmark::DoNotOptimize(&session);
  };
}

Call encrypt(std::size_t) {
  auto talk = std::make_shared<Conversation>();
  auto plaintext = std::make_shared<Bytes>(pattern_bytes(kMessageSize));
  return [talk, plaintext](std::size_t) {
    const OlmMessage message = talk->a.encrypt(view_of(*plaintext));
    benchmark::DoNotOptimize(message.bytes.data());
  };
}

// Each message is parsed from its bytes and decrypted, in the order sent.
Call decrypt(std::size_t calls) {
  auto talk = std::make_shared<Conversation>();
  const Bytes plaintext = pattern_bytes(kMessageSize);
  auto messages = std::make_shared<std::vector<Bytes>>();
  for (std::size_t i = 0; i < calls; ++i) {
    messages->push_back(talk->a.encrypt(view_of(plaintext)).bytes);
  }
  return [talk, messages](std::size_t i) {
    const auto message = NormalMessage::parse(view_of((*messages)[i]));
    const SecretBytes opened = talk->b.decrypt(*message);
    benchmark::DoNotOptimize(opened.data());
  };
}

// Bob answers pre-key messages from as many new sessions of Alice's, each
// naming another of his one-time keys; the first message carries 1 KiB.
Call inbound(std::size_t calls) {
  auto alice = std::make_shared<Account>(Account::create());
  auto bob = std::make_shared<Account>(Account::create());
  bob->one_time_keys().generate(calls);
  const Bytes plaintext = pattern_bytes(kMessageSize);
  auto messages = std::make_shared<std::vector<Bytes>>();
  for (const auto& [id, key] : bob->one_time_keys().public_keys()) {
    Session session = Session::create_outbound(*alice, bob->curve25519_key(), key);
    messages->push_back(session.encrypt(view_of(plaintext)).bytes);
  }
  return [alice, bob, messages](std::size_t i) {
    const auto message = PreKeyMessage::parse(view_of((*messages)[i]));
    const Session::Inbound answered =
        Session::create_inbound(*bob, alice->curve25519_key(), *message);
    benchmark::DoNotOptimize(answered.plaintext.data());
  };
}

const bool registered = [] {
  register_row({"olm_outbound", 10, "olm_outbound", fixed_size(0), outbound});
  register_row(
      {"olm_encrypt_1KiB", 500, "olm_encrypt", fixed_size(kMessageSize), encrypt});
  register_row(
      {"olm_decrypt_1KiB", 400, "olm_decrypt", fixed_size(kMessageSize), decrypt});
  register_row(
      {"olm_inbound_1KiB", 16, "olm_inbound", fixed_size(kMessageSize), inbound});
  return true;
}();

}  // namespace
