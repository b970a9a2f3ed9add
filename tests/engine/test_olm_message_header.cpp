// Reading the public header of Olm messages without a session: the fields
// must be the ones the sending session used, and bytes of the other kind
// or damaged bytes must read as nothing.
#include <gtest/gtest.h>

#include "engine/olm/message_header.h"
#include "olm_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using kqs::test::bytes_of_text;

namespace {

// The keys behind one outbound session. Both key pairs that a sender would otherwise draw at
// random are kept here, so a test knows which public keys the header must show.
struct Start {
  Account alice = Account::create();
  Account bob = Account::create();
  Curve25519PublicKey one_time_key;
  Curve25519KeyPair base_key = Curve25519KeyPair::generate();
  Curve25519KeyPair first_ratchet_key = Curve25519KeyPair::generate();

  Start() {
    bob.one_time_keys().generate(1);
    one_time_key = bob.one_time_keys().public_keys().begin()->second;
  }
  Session outbound() const {
    // The session gets a clone: outbound() is const and the test still compares with
    // first_ratchet_key afterwards.
    return Session::create_outbound(alice.identity_key(), bob.curve25519_key(), one_time_key,
                                    base_key, first_ratchet_key.clone());
  }
};

MessageHeader header_of(const OlmMessage& message) {
  const auto header = read_message_header(message.type, message.bytes);
  // ASSERT macros need a void function, so this records a failure and hands back an empty header,
  // and no caller dereferences an empty optional.
  if (!header) ADD_FAILURE() << "the header does not read";
  return header.value_or(MessageHeader{});
}

}  // namespace

TEST(OlmMessageHeader, PreKeyMessagesCarryTheSessionKeysAndSendingChain) {
  Start start;
  Session alice = start.outbound();
  // Nobody answers Alice here, so she stays on her first sending chain: the keys repeat in all
  // three messages and only the chain index moves, 0, 1, 2.
  for (std::uint64_t index = 0; index < 3; ++index) {
    const OlmMessage message = alice.encrypt(bytes_of_text("hello"));
    ASSERT_EQ(message.type, MessageType::PreKey);
    const MessageHeader header = header_of(message);
    ASSERT_TRUE(header.session_keys.has_value());
    EXPECT_EQ(header.session_keys->identity_key, start.alice.curve25519_key());
    EXPECT_EQ(header.session_keys->base_key, start.base_key.public_key);
    EXPECT_EQ(header.session_keys->one_time_key, start.one_time_key);
    EXPECT_EQ(header.ratchet_key, start.first_ratchet_key.public_key);
    EXPECT_EQ(header.chain_index, index);
    EXPECT_EQ(header.version, kMessageVersion);
  }
}

TEST(OlmMessageHeader, NormalMessagesCarryTheNewRatchetKeyAndCountFromZero) {
  Start start;
  Session alice = start.outbound();
  const OlmMessage first = alice.encrypt(bytes_of_text("hello"));
  // Bob's session is built from Alice's first message and gets only that one; his next message is
  // therefore the first on a chain of his own.
  auto bob = Session::create_inbound(start.bob, start.alice.curve25519_key(),
                                     *PreKeyMessage::parse(first.bytes))
                 .session;
  const Curve25519KeyPair reply_key = Curve25519KeyPair::generate();
  // encrypt takes its new ratchet key from this function, which makes the key known to the test.
  // The first reply opens the chain at index 0, the second stays on it at index 1.
  const auto fixed = [&reply_key] { return reply_key.clone(); };
  for (std::uint64_t index = 0; index < 2; ++index) {
    const OlmMessage reply = bob.encrypt(bytes_of_text("reply"), fixed);
    ASSERT_EQ(reply.type, MessageType::Normal);
    const MessageHeader header = header_of(reply);
    EXPECT_FALSE(header.session_keys.has_value());
    EXPECT_EQ(header.ratchet_key, reply_key.public_key);
    EXPECT_EQ(header.chain_index, index);
    // The header's claims are the ones the receiving session acts on.
    EXPECT_EQ(kqs::test::text_of(alice.decrypt(*NormalMessage::parse(reply.bytes))), "reply");
  }
}

TEST(OlmMessageHeader, BytesOfTheOtherKindOrDamagedBytesReadAsNothing) {
  Start start;
  Session alice = start.outbound();
  const OlmMessage pre_key = alice.encrypt(bytes_of_text("hello"));
  // The pre-key message wraps a complete normal message. Taking it out gives bytes that are well
  // formed, but of the other kind.
  const Bytes inner = PreKeyMessage::parse(pre_key.bytes)->message.encoded;
  struct Case {
    const char* what;
    MessageType type;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a pre-key message read as normal", MessageType::Normal, pre_key.bytes},
      {"a normal message read as pre-key", MessageType::PreKey, inner},
      {"empty", MessageType::Normal, Bytes()},
      {"empty pre-key", MessageType::PreKey, Bytes()},
      {"pre-key without its last byte", MessageType::PreKey,
       Bytes(pre_key.bytes.begin(), pre_key.bytes.end() - 1)},
      {"normal cut inside its MAC", MessageType::Normal, Bytes(inner.begin(), inner.begin() + 40)},
      {"pre-key with version 4", MessageType::PreKey,
       [&] { Bytes b = pre_key.bytes; b[0] = 4; return b; }()},
      {"normal with version 2", MessageType::Normal,
       [&] { Bytes b = inner; b[0] = 2; return b; }()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_message_header(c.type, c.bytes).has_value()) << c.what;
  }
}

TEST(OlmMessageHeader, TheFullMacFormReadsWithItsVersion) {
  // Version 4 messages never decrypt, but their header is as public as any.
  Curve25519PublicKey ratchet_key;
  ratchet_key.bytes.fill(0x42);
  // 1u << 20 is 1048576, a 21-bit index, so it fills three 7-bit groups in the message's
  // variable-length encoding and not just one byte.
  Bytes message = encode_message_body(ratchet_key, 1u << 20, bytes_of_text("ciphertext"));
  message[0] = kFullMacMessageVersion;
  // The 0xEE bytes are no computed MAC. The header reads all the same, because without a session
  // there is no key to check a MAC with.
  message.insert(message.end(), kFullMacSize, 0xEE);
  const auto header = read_message_header(MessageType::Normal, message);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->version, kFullMacMessageVersion);
  EXPECT_EQ(header->ratchet_key, ratchet_key);
  EXPECT_EQ(header->chain_index, 1u << 20);
}
