// Outbound and inbound group sessions: a fixed message against an
// independently computed one, and the inbound session's decryption rules.
#include <gtest/gtest.h>

#include <string>

#include "engine/error.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/outbound_session.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

std::string hex_of(const SecretBytes& bytes) {
  return to_hex(ByteView(bytes.data(), bytes.size()));
}

// Throws when the vector file has no message case, so that absent data fails the tests that use
// it.
kqs::test::VectorCase message_vector() {
  for (auto& c : kqs::test::load_vectors("megolm_known_answer.txt")) {
    if (c.count("message")) return c;
  }
  throw std::runtime_error("no message case");
}

// Restoring from a fixed ratchet, index and signing seed takes all randomness out, so the output
// can be compared byte for byte. The index is written in hex in the vectors, hence base 16.
OutboundGroupSession outbound_from(const kqs::test::VectorCase& c) {
  const Bytes inner = from_hex(c.at("ratchet")), seed = from_hex(c.at("seed"));
  const auto index = static_cast<std::uint32_t>(std::stoul(c.at("index"), nullptr, 16));
  return OutboundGroupSession::restore(OutboundGroupState{
      Ratchet(RatchetBytes(inner.data()), index),
      Ed25519KeyPair::from_seed(Ed25519Seed(seed.data())), SessionConfig::V1});
}

ErrorCode decrypt_failure(InboundGroupSession& session, const Bytes& message) {
  try {
    // Parsing is inside the try as well, so a message that does not even parse returns its own
    // code here, which then differs from the decryption error a test expects.
    session.decrypt(parse_message(message));
  } catch (const Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "decrypted " << to_hex(message);
  return ErrorCode::CounterExhausted;
}

// A session and an inbound copy made from its key at the current index.
struct Pair {
  // Must stay declared before inbound, whose initializer calls inbound_at_current_index() and
  // reads this session's key.
  OutboundGroupSession outbound = OutboundGroupSession::create();
  InboundGroupSession inbound = inbound_at_current_index();

  // Each call makes a new, independent copy that starts at the outbound session's present index.
  // Called after one encryption, it knows index 1 onwards and cannot read message 0.
  InboundGroupSession inbound_at_current_index() const {
    const SecretBytes key = outbound.session_key();
    return InboundGroupSession::from_session_sharing(ByteView(key.data(), key.size()));
  }
  Bytes encrypt(const std::string& text) {
    return outbound.encrypt(kqs::test::bytes_of(text));
  }
};

std::string decrypt_text(InboundGroupSession& session, const Bytes& message) {
  const DecryptedMessage out = session.decrypt(parse_message(message));
  return std::string(out.plaintext.data(), out.plaintext.data() + out.plaintext.size());
}

}  // namespace

TEST(MegolmKnownAnswer, OutboundWritesTheIndependentlyComputedMessageAndKeys) {
  const auto c = message_vector();
  OutboundGroupSession session = outbound_from(c);
  EXPECT_EQ(to_hex(session.session_id().view()), c.at("public_key"));
  // The key has to be read before encrypting, because encrypt() moves the ratchet on and the key
  // would then be that of the next index.
  EXPECT_EQ(hex_of(session.session_key()), c.at("session_key"));

  EXPECT_EQ(to_hex(session.encrypt(from_hex(c.at("plaintext")))), c.at("message"));
  // Encrypting uses the ratchet at the current index and then steps it once, so both the ratchet
  // and the index must now be those of the following message.
  EXPECT_EQ(to_hex(ByteView(session.state().ratchet.inner().data(), kRatchetSize)),
            c.at("next_ratchet"));
  EXPECT_EQ(session.message_index(), std::stoul(c.at("index"), nullptr, 16) + 1);
}

TEST(MegolmKnownAnswer, InboundReadsTheIndependentlyComputedMessage) {
  const auto c = message_vector();
  const Bytes key = from_hex(c.at("session_key"));
  InboundGroupSession session = InboundGroupSession::from_session_sharing(key);
  EXPECT_TRUE(session.state().signing_key_verified);
  // Exported before anything is decrypted; the same bytes are imported below to make the
  // unverified session.
  EXPECT_EQ(hex_of(session.export_at_first_known_index()), c.at("export_key"));

  const DecryptedMessage out = session.decrypt(parse_message(from_hex(c.at("message"))));
  EXPECT_EQ(hex_of(out.plaintext), c.at("plaintext"));
  EXPECT_EQ(out.message_index, 0x012345u);

  const InboundGroupSession imported =
      InboundGroupSession::from_session_export(from_hex(c.at("export_key")));
  // The export form has no signature to prove who owns the signing key, so the import starts
  // unverified, though at the same index.
  EXPECT_FALSE(imported.state().signing_key_verified);
  EXPECT_EQ(imported.first_known_index(), 0x012345u);
}

TEST(MegolmInbound, DecryptsInAnyOrderAndAsOftenAsAsked) {
  Pair pair;
  std::vector<Bytes> messages;
  for (int i = 0; i < 6; ++i)
    messages.push_back(pair.encrypt("message " + std::to_string(i)));
  // The order jumps ahead to 5, goes back to 3, and repeats 3 and 5. A session that kept only its
  // most advanced ratchet would fail at the second message, since a ratchet cannot be stepped
  // backwards.
  for (int i : {5, 3, 4, 3, 0, 5, 1}) {
    EXPECT_EQ(decrypt_text(pair.inbound, messages[i]), "message " + std::to_string(i));
  }
}

TEST(MegolmInbound, RefusesBadMessagesAndStaysUsable) {
  Pair pair;
  const Bytes first = pair.encrypt("first");
  // Taken between the two messages, so this copy starts at index 1: first, at index 0, is out of
  // its reach and second is the earliest it can read.
  InboundGroupSession late = pair.inbound_at_current_index();
  const Bytes second = pair.encrypt("second");
  Pair other;
  const Bytes foreign = other.encrypt("foreign");

  // Works on a copy, so the original message stays intact for the later checks. from_end counts
  // from 1, the last byte.
  auto flipped = [](Bytes bytes, std::size_t from_end) {
    bytes[bytes.size() - from_end] ^= 0x01;
    return bytes;
  };
  // The MAC is 8 bytes just before the 64-byte signature.
  const std::size_t mac_at = 64 + 8;
  // A message whose signature is good but whose MAC is not: re-sign it with
  // the session's own key.
  Bytes bad_mac(second.begin(), second.end() - 64);
  // With the signature cut off, the MAC is the last 8 bytes, so this changes its first byte. The
  // new signature then covers the changed MAC and is valid, which lets the message reach the MAC
  // check.
  bad_mac[bad_mac.size() - 8] ^= 0x01;
  const Ed25519Signature resigned = pair.outbound.state().signing_key.sign(bad_mac);
  bad_mac.insert(bad_mac.end(), resigned.bytes.begin(), resigned.bytes.end());

  // The codes show the order of the checks. The foreign message is at index 0, below what late
  // knows, yet it reports BadSignature, so the signature comes before the index. A flipped MAC
  // byte also gives BadSignature, because the signature covers the MAC; BadMac appears only once
  // the message is signed again.
  EXPECT_EQ(decrypt_failure(late, first), ErrorCode::IndexTooLow);
  EXPECT_EQ(decrypt_failure(late, foreign), ErrorCode::BadSignature);
  EXPECT_EQ(decrypt_failure(late, flipped(second, 1)), ErrorCode::BadSignature);
  EXPECT_EQ(decrypt_failure(late, flipped(second, mac_at)), ErrorCode::BadSignature);
  EXPECT_EQ(decrypt_failure(late, bad_mac), ErrorCode::BadMac);
  // After five refusals the same session object still decrypts, so a failed attempt must not move
  // or damage its ratchets.
  EXPECT_EQ(decrypt_text(late, second), "second");
  EXPECT_EQ(decrypt_text(pair.inbound, first), "first");
}

TEST(MegolmInbound, ExportStaysAtTheFirstKnownIndex) {
  Pair pair;
  pair.encrypt("zero");
  InboundGroupSession session = pair.inbound_at_current_index();
  const std::string before = hex_of(session.export_at_first_known_index());
  // The comma operator encrypts both texts and keeps only the second result, so later is the
  // message at index 2 while the session starts at index 1.
  const Bytes later = (pair.encrypt("one"), pair.encrypt("two"));
  EXPECT_EQ(decrypt_text(session, later), "two");
  // Decrypting at index 2 needs a ratchet further on than the initial one. The export must still
  // come from index 1, or messages shared through it would lose their start.
  EXPECT_EQ(hex_of(session.export_at_first_known_index()), before);
  EXPECT_EQ(session.first_known_index(), 1u);
}

TEST(MegolmInbound, RestoreChecksTheSigningKeyAndKeepsTheFlag) {
  Pair pair;
  const Bytes message = pair.encrypt("restored");
  const InboundGroupState& state = pair.inbound.state();

  // The ratchet is cloned because state only refers to the one inside pair.inbound, which must
  // keep its own.
  InboundGroupSession restored = InboundGroupSession::restore(InboundGroupState{
      state.initial_ratchet.clone(), state.signing_key, true, SessionConfig::V1});
  EXPECT_TRUE(restored.state().signing_key_verified);
  EXPECT_EQ(decrypt_text(restored, message), "restored");

  Ed25519PublicKey not_a_point;
  not_a_point.bytes[0] = 2;
  try {
    // The flag is false here, so the point check applies to unverified sessions too, and it
    // happens on restoring and not at the first decryption.
    InboundGroupSession::restore(InboundGroupState{
        state.initial_ratchet.clone(), not_a_point, false, SessionConfig::V1});
    FAIL() << "restored a session whose key is not a curve point";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::BadKey);
  }
}

TEST(MegolmOutbound, RestoredSessionContinuesAtItsIndex) {
  Pair pair;
  pair.encrypt("a");
  const OutboundGroupState& state = pair.outbound.state();
  // Ratchet and signing key are cloned, so the copy and the original advance separately; both
  // would now write index 1.
  OutboundGroupSession copy = OutboundGroupSession::restore(
      OutboundGroupState{state.ratchet.clone(), state.signing_key.clone(), state.config});
  EXPECT_EQ(copy.message_index(), 1u);
  // The inbound session was made at index 0 from the original, so reading this message shows that
  // the copy kept both the ratchet and the signing key. An empty plaintext is a valid message.
  const DecryptedMessage out = pair.inbound.decrypt(parse_message(copy.encrypt({})));
  EXPECT_EQ(out.message_index, 1u);
  EXPECT_TRUE(out.plaintext.empty());
}
