// The Olm double ratchet between two live sessions: message types, ratchet
// turns and counts, out-of-order delivery, the receiving limits, and
// decryption that changes nothing unless it succeeds.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/olm/receiving_chain.h"
#include "olm_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using kqs::test::bytes_of_text;
using kqs::test::Conversation;
using kqs::test::dump_state;
using kqs::test::error_of;
using kqs::test::normal_of;
using kqs::test::text_of;

namespace {

std::optional<std::uint64_t> sending_count(const Session& session) {
  return std::visit([](const auto& ratchet) { return ratchet.ratchet_count.known; },
                    session.state().sending_ratchet);
}

bool is_active(const Session& session) {
  return std::holds_alternative<ActiveSendingRatchet>(session.state().sending_ratchet);
}

// `n` messages from `from`, in sending order.
std::vector<NormalMessage> send(Session& from, int n) {
  std::vector<NormalMessage> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(normal_of(from.encrypt(bytes_of_text("message " + std::to_string(i)))));
  }
  return out;
}

// Decrypting `message` fails with `code` and leaves the session as it was.
void expect_refused(Session& session, const NormalMessage& message, ErrorCode code) {
  const std::string before = dump_state(session.state());
  EXPECT_EQ(error_of([&] { session.decrypt(message); }), code);
  EXPECT_EQ(dump_state(session.state()), before);
}

TEST(OlmSession, PreKeyMessagesUntilTheFirstReplyAndCountsPerTurn) {
  Conversation c = Conversation::start();
  // Alice has received nothing: still pre-key messages, all with the same keys.
  EXPECT_FALSE(c.alice_session.has_received_message());
  const OlmMessage again = c.alice_session.encrypt(bytes_of_text("again"));
  EXPECT_EQ(again.type, MessageType::PreKey);
  const auto parsed = PreKeyMessage::parse(again.bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->session_keys.identity_key, c.alice.curve25519_key());
  EXPECT_EQ(parsed->session_keys.base_key, c.alice_session.session_keys().base_key);
  EXPECT_EQ(parsed->session_keys.one_time_key, c.bob_session.session_keys().one_time_key);
  EXPECT_EQ(text_of(c.bob_session.decrypt(parsed->message)), "again");

  // Bob's session starts inactive on Alice's first chain, both counts 0.
  EXPECT_FALSE(is_active(c.bob_session));
  EXPECT_EQ(sending_count(c.bob_session), 0u);
  ASSERT_EQ(c.bob_session.state().receiving_chains.size(), 1u);
  EXPECT_EQ(c.bob_session.state().receiving_chains[0].hkdf_ratchet.index, 2u);

  const OlmMessage reply = c.bob_session.encrypt(bytes_of_text("reply"));
  EXPECT_EQ(reply.type, MessageType::Normal);
  EXPECT_EQ(sending_count(c.bob_session), 1u);
  EXPECT_EQ(text_of(c.alice_session.decrypt(normal_of(reply))), "reply");
  EXPECT_TRUE(c.alice_session.has_received_message());
  EXPECT_FALSE(is_active(c.alice_session));
  EXPECT_EQ(sending_count(c.alice_session), 1u);
  EXPECT_EQ(c.alice_session.state().receiving_chains.back().ratchet_count.known, 1u);

  const OlmMessage next = c.alice_session.encrypt(bytes_of_text("next"));
  EXPECT_EQ(next.type, MessageType::Normal);
  ASSERT_TRUE(is_active(c.alice_session));
  const auto& active =
      std::get<ActiveSendingRatchet>(c.alice_session.state().sending_ratchet);
  EXPECT_EQ(active.ratchet_count.known, 2u);
  EXPECT_EQ(active.parent_ratchet_key, normal_of(reply).ratchet_key);
  EXPECT_EQ(text_of(c.bob_session.decrypt(normal_of(next))), "next");
}

TEST(OlmSession, OutOfOrderMessagesDecryptOnceEach) {
  Conversation c = Conversation::start();
  c.turn();
  const auto messages = send(c.alice_session, 3);
  for (int i : {2, 0, 1}) {
    EXPECT_EQ(text_of(c.bob_session.decrypt(messages[i])),
              "message " + std::to_string(i));
  }
  for (const auto& message : messages) {
    expect_refused(c.bob_session, message, ErrorCode::MissingMessageKey);
  }
  EXPECT_TRUE(c.bob_session.state().receiving_chains.back().skipped_message_keys.empty());
  c.turn();
}

TEST(OlmSession, AMessageMayBeAtMost2000AheadOnKnownAndNewChains) {
  for (const bool new_chain : {false, true}) {
    SCOPED_TRACE(new_chain ? "new chain" : "known chain");
    Conversation c = Conversation::start();
    c.turn();
    if (!new_chain) {
      // Bob learns Alice's next chain and expects its index 1.
      c.bob_session.decrypt(normal_of(c.alice_session.encrypt(bytes_of_text("known"))));
    }
    // messages[2001] is 2001 positions ahead of what Bob expects, [2000] 2000.
    const auto messages = send(c.alice_session, 2002);
    expect_refused(c.bob_session, messages[2001], ErrorCode::TooFarAhead);
    EXPECT_EQ(text_of(c.bob_session.decrypt(messages[2000])), "message 2000");
    EXPECT_EQ(text_of(c.bob_session.decrypt(messages[2001])), "message 2001");
    EXPECT_EQ(text_of(c.bob_session.decrypt(messages[1999])), "message 1999");
  }
}

TEST(OlmSession, EachChainKeepsTheNewest40SkippedKeys) {
  struct Case {
    int sent;
    std::vector<int> read;  // messages read first, in this order
    int first_kept;         // messages before this one have lost their keys
  } cases[] = {
      {41, {40}, 0},       // exactly 40 skipped: all kept
      {42, {41}, 1},       // 41 skipped: the oldest dropped
      {62, {30, 61}, 20},  // 30 then 30 more: the 20 oldest dropped
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sent);
    Conversation c = Conversation::start();
    c.turn();
    const auto messages = send(c.alice_session, k.sent);
    for (int i : k.read) c.bob_session.decrypt(messages[i]);
    const auto& skipped =
        c.bob_session.state().receiving_chains.back().skipped_message_keys;
    EXPECT_EQ(skipped.size(), std::min<std::size_t>(40, k.sent - k.read.size()));
    for (int i = 0; i < k.sent; ++i) {
      if (std::find(k.read.begin(), k.read.end(), i) != k.read.end()) continue;
      if (i < k.first_kept) {
        expect_refused(c.bob_session, messages[i], ErrorCode::MissingMessageKey);
      } else {
        EXPECT_EQ(text_of(c.bob_session.decrypt(messages[i])),
                  "message " + std::to_string(i));
      }
    }
  }
}

TEST(OlmSession, ASixthReceivingChainDropsTheOldest) {
  Conversation c = Conversation::start();
  // Two more messages on Alice's first chain, held back.
  const auto held = send(c.alice_session, 2);
  const Curve25519PublicKey first_chain = held[0].ratchet_key;
  for (int turn = 0; turn < 5; ++turn) c.turn();
  // Bob now holds chains for Alice's first five ratchet keys.
  ASSERT_EQ(c.bob_session.state().receiving_chains.size(), 5u);
  EXPECT_EQ(c.bob_session.state().receiving_chains.front().ratchet_key, first_chain);
  EXPECT_EQ(text_of(c.bob_session.decrypt(held[0])), "message 0");

  c.turn();
  ASSERT_EQ(c.bob_session.state().receiving_chains.size(), 5u);
  EXPECT_NE(c.bob_session.state().receiving_chains.front().ratchet_key, first_chain);
  // Its key is now unknown: a new chain is tried for it and the MAC fails.
  expect_refused(c.bob_session, held[1], ErrorCode::BadMac);
  c.turn();
}

TEST(OlmSession, NoAlteredByteEverDecryptsOrChangesTheSession) {
  Conversation c = Conversation::start();
  c.turn();
  const OlmMessage sent = c.alice_session.encrypt(bytes_of_text("the real one"));
  ASSERT_EQ(sent.type, MessageType::Normal);
  const std::string before = dump_state(c.bob_session.state());
  for (std::size_t i = 0; i < sent.bytes.size(); ++i) {
    Bytes altered = sent.bytes;
    altered[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    const auto parsed = NormalMessage::parse(altered);
    if (!parsed) continue;
    EXPECT_THROW(c.bob_session.decrypt(*parsed), Error) << "byte " << i;
  }
  EXPECT_EQ(dump_state(c.bob_session.state()), before);
  EXPECT_EQ(text_of(c.bob_session.decrypt(normal_of(sent))), "the real one");
}

TEST(OlmSession, RefusalsThatLeaveTheSessionAlone) {
  Conversation c = Conversation::start();
  // An inactive session has no own ratchet key to meet an unknown peer key.
  Session stranger = Session::create_outbound(c.alice, c.bob.curve25519_key(),
                                              Curve25519KeyPair::generate().public_key);
  const NormalMessage unknown_chain = normal_of(stranger.encrypt(bytes_of_text("hi")));
  ASSERT_FALSE(std::holds_alternative<ActiveSendingRatchet>(
      c.bob_session.state().sending_ratchet));
  expect_refused(c.bob_session, unknown_chain, ErrorCode::MissingMessageKey);

  // A version-4 message on a known chain parses but never decrypts.
  NormalMessage on_chain = normal_of(c.alice_session.encrypt(bytes_of_text("v4")));
  Bytes long_mac(on_chain.authenticated().begin(), on_chain.authenticated().end());
  long_mac[0] = kFullMacMessageVersion;
  long_mac.insert(long_mac.end(), kFullMacSize, 0);
  const auto v4 = NormalMessage::parse(long_mac);
  ASSERT_TRUE(v4);
  expect_refused(c.bob_session, *v4, ErrorCode::UnsupportedVersion);

  // A low-order peer ratchet key: the root step of an active session fails.
  Bytes zero_key = encode_message_body(Curve25519PublicKey(), 0, Bytes(16, 0));
  zero_key.insert(zero_key.end(), kMacSize, 0);
  ASSERT_TRUE(std::holds_alternative<ActiveSendingRatchet>(
      c.alice_session.state().sending_ratchet));
  expect_refused(c.alice_session, *NormalMessage::parse(zero_key),
                 ErrorCode::NonContributoryKey);

  // The session still works both ways.
  EXPECT_EQ(text_of(c.bob_session.decrypt(on_chain)), "v4");
  c.turn();
}

SessionState restored_state(SendingRatchet sending) {
  const Curve25519PublicKey key = Curve25519KeyPair::generate().public_key;
  return SessionState{
      SessionKeys{key, key, key}, std::move(sending), {}, SessionConfig::Version1};
}

TEST(OlmSession, EncryptRefusesWhatItCannotSendWithoutChangingAnything) {
  // The peer's latest ratchet key is a low-order point.
  Session low_order = Session::restore(restored_state(InactiveSendingRatchet{
      RootKey(), Curve25519PublicKey(), RatchetStepCount::zero()}));
  // The sending chain is at its last index.
  Session exhausted = Session::restore(restored_state(ActiveSendingRatchet{
      std::nullopt, RatchetStepCount::zero(),
      ActiveRatchetKeys{RootKey(), Curve25519KeyPair::generate().secret, std::nullopt},
      ChainKey{SecretArray<32>(), ~0ull}}));
  for (auto [session, code] : {std::pair{&low_order, ErrorCode::NonContributoryKey},
                               std::pair{&exhausted, ErrorCode::CounterExhausted}}) {
    const std::string before = dump_state(session->state());
    EXPECT_EQ(error_of([&] { session->encrypt(bytes_of_text("x")); }), code);
    EXPECT_EQ(dump_state(session->state()), before);
  }
}

TEST(OlmSession, ReceivingNeverPassesTheLastIndex) {
  ReceivingChain chain{Curve25519PublicKey(),
                       ChainKey{SecretArray<32>(), ~0ull - 1},
                       {},
                       RatchetStepCount::zero()};
  EXPECT_EQ(read_ahead(chain, ~0ull - 1).next_chain_key.index, ~0ull);
  EXPECT_EQ(error_of([&] { read_ahead(chain, ~0ull); }), ErrorCode::CounterExhausted);
}

TEST(OlmSession, StepCountsGrowByOneAndUnknownStaysUnknown) {
  EXPECT_EQ(RatchetStepCount::zero().next().known, 1u);
  EXPECT_FALSE(RatchetStepCount::unknown().next().known);
  EXPECT_FALSE(RatchetStepCount{~0ull}.next().known);

  // A session restored without counts keeps them unknown as it ratchets.
  Session peer = Session::restore(restored_state(InactiveSendingRatchet{
      RootKey(), Curve25519KeyPair::generate().public_key, RatchetStepCount::unknown()}));
  peer.encrypt(bytes_of_text("x"));
  ASSERT_TRUE(std::holds_alternative<ActiveSendingRatchet>(peer.state().sending_ratchet));
  EXPECT_FALSE(
      std::get<ActiveSendingRatchet>(peer.state().sending_ratchet).ratchet_count.known);
}

}  // namespace

// Taking a message key shares the chain key's HMAC set-up between M_i,j and
// C_i,(j+1); it must give exactly what the two separate steps give.
TEST(OlmChainKey, TakingTheMessageKeyIsTheMessageKeyThenAStep) {
  ChainKey taken{SecretArray<32>(), 7};
  for (std::size_t i = 0; i < taken.key.size(); ++i) {
    taken.key[i] = static_cast<std::uint8_t>(3 * i + 1);
  }
  ChainKey stepped = taken.clone();
  for (int step = 0; step < 3; ++step) {
    const SecretArray<32> expected = stepped.message_key();
    stepped.advance();
    EXPECT_TRUE(taken.take_message_key().equals(expected)) << "step " << step;
    EXPECT_TRUE(taken.key.equals(stepped.key)) << "step " << step;
    EXPECT_EQ(taken.index, stepped.index);
  }
}
