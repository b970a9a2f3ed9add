// A fixed Olm conversation whose every value was computed by
// vectors/make_olm_vectors.py with Python's hmac/hashlib and the openssl
// command line tool: the engine must produce the same bytes from the same
// keys, so interoperability does not rest on our code agreeing with itself.
#include <gtest/gtest.h>

#include <deque>

#include "engine/olm/ratchet_kdf.h"
#include "olm_test_support.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

// Derives the public half from the stored secret and compares it with the vector's public key, so
// a fault in the curve arithmetic is reported under the key's name before it appears as a wrong
// message.
Curve25519KeyPair key_pair(const kqs::test::VectorCase& keys, const std::string& name) {
  const Bytes secret = from_hex(keys.at(name + "_secret"));
  Curve25519KeyPair pair =
      Curve25519KeyPair::from_secret(Curve25519SecretKey(secret.data()));
  EXPECT_EQ(to_hex(pair.public_key.view()), keys.at(name + "_public")) << name;
  return pair;
}

template <std::size_t N>
std::string hex(const SecretArray<N>& secret) {
  return to_hex(ByteView(secret.data(), N));
}

// std::get throws if the sending ratchet is not active, so call this on a new outbound session or
// on one that has just encrypted.
const ActiveSendingRatchet& active_of(const Session& session) {
  return std::get<ActiveSendingRatchet>(session.state().sending_ratchet);
}

class OlmKnownAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    cases_ = kqs::test::load_vectors("olm_conversation.txt");
    // Record 0 holds the keys and records 1 to 5 the messages. A fatal failure in SetUp makes
    // GoogleTest skip the test body, so the bodies index cases_ without checking.
    ASSERT_EQ(cases_.size(), 6u);
  }
  const kqs::test::VectorCase& keys() const { return cases_[0]; }

  std::vector<kqs::test::VectorCase> cases_;
};

TEST_F(OlmKnownAnswer, InitialAgreementAndKeySchedule) {
  const Curve25519KeyPair alice = key_pair(keys(), "alice_identity");
  const Curve25519KeyPair bob = key_pair(keys(), "bob_identity");
  const Curve25519KeyPair one_time = key_pair(keys(), "bob_one_time");
  const Curve25519KeyPair base = key_pair(keys(), "alice_base");

  // The pairs are Alice's identity with the one-time key, the base key with Bob's identity, and
  // the base key with the one-time key. The responder lists the same pairs in the same order with
  // the secret halves swapped; another order would give a different shared secret.
  const TripleSharedSecret initiator =
      triple_diffie_hellman(alice.secret, one_time.public_key, base.secret,
                            bob.public_key, base.secret, one_time.public_key);
  const TripleSharedSecret responder =
      triple_diffie_hellman(one_time.secret, alice.public_key, bob.secret,
                            base.public_key, one_time.secret, base.public_key);
  EXPECT_EQ(hex(initiator), keys().at("shared_secret"));
  EXPECT_EQ(hex(responder), keys().at("shared_secret"));
  const RootAndChainKey initial = derive_initial_keys(initiator);
  EXPECT_EQ(hex(initial.root_key), keys().at("root_key"));
  EXPECT_EQ(hex(initial.chain_key), keys().at("chain_key"));

  // Chain step, message key and message cipher keys, message by message.
  for (std::size_t i = 1; i < cases_.size(); ++i) {
    const auto& c = cases_[i];
    const Bytes chain_bytes = from_hex(c.at("chain_key"));
    // Each record brings its own chain key, so the index can stay 0: the message key has to follow
    // from the key bytes alone.
    const ChainKey chain{SecretArray<32>(chain_bytes.data()), 0};
    const SecretArray<32> message_key = chain.message_key();
    EXPECT_EQ(hex(message_key), c.at("message_key")) << "message " << i;
    const MessageCipherKeys cipher = derive_message_cipher_keys(message_key);
    EXPECT_EQ(hex(cipher.aes_key), c.at("aes_key")) << "message " << i;
    EXPECT_EQ(hex(cipher.mac_key), c.at("mac_key")) << "message " << i;
    EXPECT_EQ(hex(cipher.iv), c.at("iv")) << "message " << i;
  }
}

TEST_F(OlmKnownAnswer, SessionsWriteAndReadTheConversation) {
  const Curve25519KeyPair alice_identity = key_pair(keys(), "alice_identity");
  const Curve25519KeyPair bob_identity = key_pair(keys(), "bob_identity");
  const Curve25519KeyPair one_time = key_pair(keys(), "bob_one_time");
  std::map<std::uint64_t, Curve25519PublicKey> published{{0, one_time.public_key}};
  std::map<std::uint64_t, Curve25519SecretKey> held;
  held.emplace(0, one_time.secret.clone());
  // The signing key is random because no expected value here depends on it; the Curve25519
  // identity must be the one from the vectors.
  Account bob_account =
      Account::restore(Ed25519KeyPair::generate(), bob_identity.secret.clone(),
                       OneTimeKeyStore::restore(1, std::move(published), std::move(held)),
                       FallbackKeyState());

  // The base and ratchet key pairs are passed in, not generated, so the output can be compared
  // with fixed bytes.
  Session alice = Session::create_outbound(
      alice_identity, bob_identity.public_key, one_time.public_key,
      key_pair(keys(), "alice_base"), key_pair(keys(), "alice_ratchet_0"));
  EXPECT_EQ(hex(active_of(alice).active_ratchet.root_key), keys().at("root_key"));
  EXPECT_EQ(hex(active_of(alice).symmetric_key_ratchet.key), keys().at("chain_key"));

  // Bob has no session until he reads the first message, so the first record must have Alice as
  // its sender; otherwise *bob would be used while empty.
  std::optional<Session> bob;
  for (std::size_t i = 1; i < cases_.size(); ++i) {
    const auto& c = cases_[i];
    const bool from_alice = c.at("sender") == "alice";
    Session& sender = from_alice ? alice : *bob;
    const Bytes ratchet_secret = from_hex(c.at("ratchet_secret"));
    // Supplies the record's ratchet secret in place of a random key, for when the session has to
    // start a new sending chain.
    const OlmMessage sent = sender.encrypt(from_hex(c.at("plaintext")), [&] {
      return Curve25519KeyPair::from_secret(Curve25519SecretKey(ratchet_secret.data()));
    });
    EXPECT_EQ(static_cast<int>(sent.type), std::stoi(c.at("type"))) << "message " << i;
    EXPECT_EQ(to_hex(sent.bytes), c.at("message")) << "message " << i;
    EXPECT_EQ(hex(active_of(sender).active_ratchet.root_key), c.at("root_key"));
    // Encrypting moves the chain one step on: after the message with index 0 the ratchet stands at
    // 1.
    EXPECT_EQ(active_of(sender).symmetric_key_ratchet.index,
              std::stoull(c.at("chain_index")) + 1);

    // The receiver reads the vector's bytes, not ours.
    const Bytes wire = from_hex(c.at("message"));
    SecretBytes plaintext;
    if (!bob) {
      auto pre_key = PreKeyMessage::parse(wire);
      ASSERT_TRUE(pre_key);
      auto inbound =
          Session::create_inbound(bob_account, alice_identity.public_key, *pre_key);
      bob.emplace(std::move(inbound.session));
      plaintext = std::move(inbound.plaintext);
      EXPECT_EQ(bob_account.one_time_keys().size(), 0u);
    } else {
      Session& receiver = from_alice ? *bob : alice;
      OlmMessage received{static_cast<MessageType>(std::stoi(c.at("type"))), wire};
      plaintext = receiver.decrypt(kqs::test::normal_of(received));
      // A receiver that meets a new ratchet key keeps its new root key.
      const auto* inactive =
          std::get_if<InactiveSendingRatchet>(&receiver.state().sending_ratchet);
      // The pointer is null while the receiver's sending ratchet is still active, and then there
      // is nothing to compare. When it is inactive, its root key must equal the one the sender
      // held after encrypting this message.
      if (inactive) {
        EXPECT_EQ(hex(inactive->root_key), c.at("root_key")) << "message " << i;
      }
    }
    EXPECT_EQ(to_hex(ByteView(plaintext.data(), plaintext.size())), c.at("plaintext"))
        << "message " << i;
  }
}

}  // namespace
