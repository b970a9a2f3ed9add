/*
 * Prints Olm session and account states as text and sets up two linked sessions for tests. The
 * dump functions let a test compare a state before and after a call as plain strings.
 * Conversation::start goes from two new accounts to a session on each side, and turn then sends
 * one message each way, with normal_of unwrapping whichever kind of message encrypt gave.
 */
#include "olm_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace kqs::test {

using namespace engine;
using namespace engine::olm;

namespace {

template <std::size_t N>
std::string hex(const SecretArray<N>& secret) {
  return to_hex(ByteView(secret.data(), N));
}

// A known count of 0 prints as "0", so it cannot be confused with an unknown one.
std::string count(const RatchetStepCount& c) {
  return c.known ? std::to_string(*c.known) : "unknown";
}

void dump_chain_key(std::ostream& out, const ChainKey& chain) {
  out << hex(chain.key) << "@" << chain.index;
}

}  // namespace

std::string dump_state(const SessionState& state) {
  std::ostringstream out;
  const SessionKeys& keys = state.session_keys;
  out << "keys " << to_hex(keys.identity_key.view()) << " "
      << to_hex(keys.base_key.view()) << " " << to_hex(keys.one_time_key.view()) << "\n";
  // The leading word keeps the two ratchet forms apart in the dump.
  if (const auto* inactive =
          std::get_if<InactiveSendingRatchet>(&state.sending_ratchet)) {
    out << "inactive " << hex(inactive->root_key) << " "
        << to_hex(inactive->ratchet_key.view()) << " " << count(inactive->ratchet_count)
        << "\n";
  } else {
    const auto& active = std::get<ActiveSendingRatchet>(state.sending_ratchet);
    out << "active "
        << (active.parent_ratchet_key ? to_hex(active.parent_ratchet_key->view())
                                      : "none")
        << " " << count(active.ratchet_count) << " "
        << hex(active.active_ratchet.root_key) << " "
        << hex(active.active_ratchet.ratchet_key) << " ";
    dump_chain_key(out, active.symmetric_key_ratchet);
    out << "\n";
  }
  for (const ReceivingChain& chain : state.receiving_chains) {
    out << "chain " << to_hex(chain.ratchet_key.view()) << " "
        << count(chain.ratchet_count) << " ";
    dump_chain_key(out, chain.hkdf_ratchet);
    // Keys are printed in the order held, so a reordering shows up as well as a lost or added key.
    for (const MessageKey& key : chain.skipped_message_keys) {
      out << " " << hex(key.key) << "@" << key.index;
    }
    out << "\n";
  }
  return out.str();
}

std::string dump_account_keys(const Account& account) {
  std::ostringstream out;
  // The next id is part of the dump, so an id used up by a call shows even when no key was kept.
  out << account.one_time_keys().next_key_id() << ":";
  for (const auto& [id, key] : account.one_time_keys().public_keys()) {
    out << " " << id << "=" << to_hex(key.view());
  }
  // Public keys print as id=hex and private ones as id#hex, so a key dropped from only one of the
  // two sets is visible.
  account.one_time_keys().for_each_private_key(
      [&](std::uint64_t id, const Curve25519SecretKey& secret) {
        out << " " << id << "#" << hex(secret);
      });
  const FallbackKeyState& fallback = account.fallback_keys();
  for (const auto* key : {&fallback.fallback_key, &fallback.previous_fallback_key}) {
    // An unset fallback key prints nothing.
    if (*key) out << " fallback " << (*key)->key_id << " " << hex((*key)->key);
  }
  return out.str();
}

// Callers need not know which kind encrypt produced. A message that does not parse throws instead
// of giving an empty result.
NormalMessage normal_of(const OlmMessage& message) {
  if (message.type == MessageType::PreKey) {
    auto pre_key = PreKeyMessage::parse(message.bytes);
    if (!pre_key) throw std::runtime_error("pre-key message does not parse");
    return pre_key->message;
  }
  auto normal = NormalMessage::parse(message.bytes);
  if (!normal) throw std::runtime_error("normal message does not parse");
  return *normal;
}

std::string text_of(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes bytes_of_text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Conversation Conversation::start() {
  Account alice = Account::create();
  Account bob = Account::create();
  bob.one_time_keys().generate(1);
  // begin() relies on the key generated just above; with no one-time key there would be nothing to
  // point at.
  const Curve25519PublicKey one_time_key =
      bob.one_time_keys().public_keys().begin()->second;
  Session alice_session =
      Session::create_outbound(alice, bob.curve25519_key(), one_time_key);
  const OlmMessage first = alice_session.encrypt(bytes_of_text("first"));
  auto pre_key = PreKeyMessage::parse(first.bytes);
  // Must use the account that generated the one-time key, since it holds the private half.
  auto inbound = Session::create_inbound(bob, alice.curve25519_key(), *pre_key);
  return Conversation{std::move(alice), std::move(bob), std::move(alice_session),
                      std::move(inbound.session)};
}

// On the first turn Alice has not yet decrypted anything from Bob, so her ping may still be a
// pre-key message; normal_of takes the inner one.
void Conversation::turn() {
  const OlmMessage to_bob = alice_session.encrypt(bytes_of_text("ping"));
  EXPECT_EQ(text_of(bob_session.decrypt(normal_of(to_bob))), "ping");
  const OlmMessage to_alice = bob_session.encrypt(bytes_of_text("pong"));
  EXPECT_EQ(text_of(alice_session.decrypt(normal_of(to_alice))), "pong");
}

}  // namespace kqs::test
