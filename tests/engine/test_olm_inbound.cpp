// Inbound session creation: which keys a pre-key message may name, and an
// account that changes only when the whole creation succeeds.
#include <gtest/gtest.h>

#include "olm_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using kqs::test::bytes_of_text;
using kqs::test::dump_account_keys;
using kqs::test::error_of;
using kqs::test::text_of;

namespace {

// Two fresh accounts, with two one-time keys on Bob's side so that a test can tell using up one
// key from clearing the store. one_time_key is a copy of the first published key and stays usable
// after Bob's store drops it.
struct Devices {
  Account alice = Account::create();
  Account bob = Account::create();
  Curve25519PublicKey one_time_key;

  Devices() {
    bob.one_time_keys().generate(2);
    one_time_key = bob.one_time_keys().public_keys().begin()->second;
  }
  // Alice's first pre-key message to `key`, parsed.
  PreKeyMessage first_message(const Curve25519PublicKey& key,
                              const std::string& text = "hi") {
    // Each call starts a new outbound session on Alice's side, so two messages to the same key
    // still belong to different sessions.
    Session session = Session::create_outbound(alice, bob.curve25519_key(), key);
    return *PreKeyMessage::parse(session.encrypt(bytes_of_text(text)).bytes);
  }
};

TEST(OlmInbound, UsesUpTheOneTimeKeyOnlyOnSuccess) {
  Devices s;
  const PreKeyMessage message = s.first_message(s.one_time_key);
  auto inbound = Session::create_inbound(s.bob, s.alice.curve25519_key(), message);
  EXPECT_EQ(text_of(inbound.plaintext), "hi");
  EXPECT_EQ(s.bob.one_time_keys().size(), 1u);
  EXPECT_EQ(s.bob.one_time_keys().public_keys().size(), 1u);
  EXPECT_FALSE(s.bob.one_time_keys().find(s.one_time_key));
  // Replaying the same message must fail, because the secret it needs went away when the first
  // session was created.
  EXPECT_EQ(error_of([&] {
              Session::create_inbound(s.bob, s.alice.curve25519_key(), message);
            }),
            ErrorCode::UnknownOneTimeKey);
}

TEST(OlmInbound, FallbackKeysCurrentAndPreviousServeAnyNumberOfSessions) {
  Devices s;
  // The second generate() makes the first key the previous one, so both are held when the snapshot
  // is taken.
  s.bob.fallback_keys().generate();
  const Curve25519PublicKey previous = s.bob.fallback_keys().fallback_key->public_key();
  s.bob.fallback_keys().generate();
  const Curve25519PublicKey current = s.bob.fallback_keys().fallback_key->public_key();
  const std::string keys_before = dump_account_keys(s.bob);
  for (const auto& key : {current, previous}) {
    const PreKeyMessage message = s.first_message(key, "to the fallback key");
    // Reading the same message twice shows that a fallback key, unlike a one-time key, is not used
    // up by a session.
    for (int i = 0; i < 2; ++i) {
      auto inbound = Session::create_inbound(s.bob, s.alice.curve25519_key(), message);
      EXPECT_EQ(text_of(inbound.plaintext), "to the fallback key");
    }
  }
  EXPECT_EQ(dump_account_keys(s.bob), keys_before);
  // A third generation destroys the oldest: sessions to it are refused.
  s.bob.fallback_keys().generate();
  EXPECT_EQ(error_of([&] {
              Session::create_inbound(s.bob, s.alice.curve25519_key(),
                                      s.first_message(previous));
            }),
            ErrorCode::UnknownOneTimeKey);
}

TEST(OlmInbound, RefusedMessagesLeaveTheAccountAlone) {
  Devices s;
  const PreKeyMessage good = s.first_message(s.one_time_key);
  const Curve25519PublicKey stranger = Curve25519KeyPair::generate().public_key;

  // Replaces the outer keys and keeps the inner message, so its MAC is still the one Alice
  // computed with the original keys.
  auto with_keys = [&](SessionKeys keys) { return PreKeyMessage{keys, good.message}; };
  PreKeyMessage tampered = good;
  // The MAC ends the encoded message, so this flips a bit of the MAC and leaves the fields intact.
  tampered.message.encoded.back() ^= 1;
  PreKeyMessage long_mac = good;
  // Changes the parsed version field and not the encoded bytes, so the refusal has to come from
  // that field.
  long_mac.message.version = kFullMacMessageVersion;
  SessionKeys other_base = good.session_keys;
  // stranger is a valid key, so the agreement completes but yields a different secret, and the
  // mismatch surfaces as a bad MAC.
  other_base.base_key = stranger;
  SessionKeys zero_base = good.session_keys;
  zero_base.base_key = Curve25519PublicKey();
  SessionKeys unknown_key = good.session_keys;
  unknown_key.one_time_key = stranger;

  struct Case {
    const char* name;
    Curve25519PublicKey sender;
    PreKeyMessage message;
    ErrorCode code;
  } cases[] = {
      {"another sender", stranger, good, ErrorCode::IdentityKeyMismatch},
      {"unknown one-time key", s.alice.curve25519_key(), with_keys(unknown_key),
       ErrorCode::UnknownOneTimeKey},
      {"inner message of version 4", s.alice.curve25519_key(), long_mac,
       ErrorCode::UnsupportedVersion},
      {"low-order base key", s.alice.curve25519_key(), with_keys(zero_base),
       ErrorCode::NonContributoryKey},
      {"another base key", s.alice.curve25519_key(), with_keys(other_base),
       ErrorCode::BadMac},
      {"tampered MAC", s.alice.curve25519_key(), tampered, ErrorCode::BadMac},
  };
  const std::string before = dump_account_keys(s.bob);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { Session::create_inbound(s.bob, c.sender, c.message); }),
              c.code)
        << c.name;
    EXPECT_EQ(dump_account_keys(s.bob), before) << c.name;
  }
  // The unmodified message still opens a session after the refusals, which shows that none of them
  // spent the one-time key.
  auto inbound = Session::create_inbound(s.bob, s.alice.curve25519_key(), good);
  EXPECT_EQ(text_of(inbound.plaintext), "hi");
}

TEST(OlmInbound, OutboundCreationRefusesLowOrderPeerKeys) {
  Devices s;
  // The low-order key is tried first as the one-time key, then as the identity key, since both
  // take part in the key agreement.
  EXPECT_EQ(error_of([&] {
              Session::create_outbound(s.alice, s.bob.curve25519_key(),
                                       Curve25519PublicKey());
            }),
            ErrorCode::NonContributoryKey);
  EXPECT_EQ(error_of([&] {
              Session::create_outbound(s.alice, Curve25519PublicKey(), s.one_time_key);
            }),
            ErrorCode::NonContributoryKey);
}

}  // namespace
