// The SAS state (one-shot agreement, its three states) and the derivations
// against values computed independently from the RFC 7748 keys.
#include <gtest/gtest.h>

#include <string>

#include "engine/crypto/sha.h"
#include "engine/error.h"
#include "engine/sas/derivations.h"
#include "engine/sas/state.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::sas;
using kqs::test::fixed_from_hex;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

// The constructor takes a bare pointer, so the hex must decode to the full length of a Curve25519
// secret key. The public half is computed here, never supplied by the caller, so the pair cannot
// be mismatched.
SasKeyPair pair_from_hex(const std::string& secret_hex) {
  const Bytes secret = from_hex(secret_hex);
  Curve25519SecretKey key(secret.data());
  // Computed before the return statement on purpose: the braces are evaluated left to right, so
  // deriving it there would read a key that had already been moved from.
  const Curve25519PublicKey public_key = curve25519_public_key(key);
  return {std::move(key), public_key};
}

// Alice's side of RFC 7748 section 6.1, agreed with Bob's public key.
SasAgreement rfc7748_agreement() {
  // Picks the case by position, so a case inserted ahead of it in the vector file would break
  // these tests. The case is copied because the loaded list is a temporary.
  const auto c = kqs::test::load_vectors("x25519_rfc7748.txt").at(2);
  return agree(pair_from_hex(c.at("alice_private")),
               fixed_from_hex<Curve25519PublicKey>(c.at("bob_public")));
}

std::string hex_of(const SecretArray<6>& bytes) {
  return to_hex(ByteView(bytes.data(), 6));
}
std::string hex_of(const SasMac& mac) { return to_hex(ByteView(mac.data(), mac.size())); }

}  // namespace

TEST(SasState, TwoPartiesAgreeOnceAndKeepTheirPublicKeys) {
  SasState alice = SasState::create(), bob = SasState::create();
  const Curve25519PublicKey alice_public = alice.our_public_key;
  ASSERT_TRUE(alice.ephemeral && !alice.agreement);
  EXPECT_EQ(alice.ephemeral->public_key, alice_public);
  EXPECT_NE(alice_public, bob.our_public_key);

  // Taking the pair moves it out and empties the slot, which is what makes the agreement one-shot.
  // The public key was copied out earlier to show below that it survives this.
  auto alice_pair = alice.take_ephemeral();
  ASSERT_TRUE(alice_pair);
  EXPECT_FALSE(alice.ephemeral);
  EXPECT_FALSE(alice.take_ephemeral());  // a second agreement is impossible
  alice.agreement = agree(std::move(*alice_pair), bob.our_public_key);
  // Dereferenced unchecked: Bob's state is fresh, so its pair is still there.
  bob.agreement = agree(std::move(*bob.take_ephemeral()), alice_public);

  ASSERT_NE(alice.established(), nullptr);
  ASSERT_NE(bob.established(), nullptr);
  EXPECT_TRUE(alice.agreement->shared_secret.equals(bob.agreement->shared_secret));
  EXPECT_EQ(alice.agreement->our_public_key, alice_public);
  EXPECT_EQ(alice.agreement->their_public_key, bob.our_public_key);
  EXPECT_EQ(alice.our_public_key, alice_public);
}

TEST(SasState, LowOrderPeerKeysAreNonContributory) {
  int checked = 0;
  for (const auto& c : kqs::test::load_wycheproof("x25519_test.json")) {
    // 64 zero digits are a shared secret of 32 zero bytes, the result of a low-order peer key.
    // Cases with any other result are skipped.
    if (c.fields.at("shared") != std::string(64, '0')) continue;
    SasState state = SasState::create();
    auto pair = state.take_ephemeral();
    try {
      agree(std::move(*pair), fixed_from_hex<Curve25519PublicKey>(c.fields.at("public")));
      ADD_FAILURE() << "tcId " << c.id << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::NonContributoryKey);
    }
    // Spent: neither a key pair nor an agreement.
    EXPECT_FALSE(state.ephemeral);
    // The pair was moved into agree before it threw, so a refused peer key uses up the state just
    // as a good one does.
    EXPECT_EQ(state.established(), nullptr);
    ++checked;
  }
  // Keeps the test from passing with few or no matching vectors: at least 11 must have run.
  EXPECT_GT(checked, 10);
}

TEST(SasState, OwnPublicKeyIsAContributoryPeer) {
  SasState state = SasState::create();
  const Curve25519PublicKey own = state.our_public_key;
  // Agreement accepts our own key as the peer's, since its result is not zero; the zero check does
  // not tell a reflected key from a foreign one.
  const SasAgreement agreement = agree(std::move(*state.take_ephemeral()), own);
  EXPECT_FALSE(is_all_zero(agreement.shared_secret.data(), 32));
}

TEST(SasDerivations, KnownAnswers) {
  const SasAgreement agreement = rfc7748_agreement();
  // Checks the secret first, so a wrong agreement is not mistaken for a wrong derivation.
  EXPECT_EQ(to_hex(ByteView(agreement.shared_secret.data(), 32)),
            kqs::test::load_vectors("x25519_rfc7748.txt").at(2).at("shared"));
  int checked = 0;
  for (const auto& c : kqs::test::load_vectors("sas_derivations.txt")) {
    const std::string& kind = c.at("kind");
    if (kind == "bytes") {
      EXPECT_EQ(hex_of(sas_bytes(agreement, from_hex(c.at("info")))), c.at("output"));
    } else if (kind == "mac") {
      const Bytes input = from_hex(c.at("input")), info = from_hex(c.at("info"));
      const SasMac mac = sas_mac(agreement, input, info);
      EXPECT_EQ(hex_of(mac), c.at("output"));
      EXPECT_TRUE(
          sas_mac_matches(agreement, input, info, from_hex(c.at("output")).data()));
    } else {
      // An unknown kind ends the test here instead of being counted as checked.
      ASSERT_EQ(kind, "commitment");
      const Bytes key = from_hex(c.at("key")), start = from_hex(c.at("start"));
      const Sha256Digest digest = sas_commitment(
          std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
          std::string_view(reinterpret_cast<const char*>(start.data()), start.size()));
      EXPECT_EQ(to_hex(digest.view()), c.at("output"));
    }
    ++checked;
  }
  // An exact count, to be raised along with the vector file.
  EXPECT_EQ(checked, 5);
}

TEST(SasDerivations, MacCheckRejectsEveryFlippedByte) {
  const SasAgreement agreement = rfc7748_agreement();
  const Bytes input = kqs::test::bytes_of("ed25519:DEVICE"),
              info = kqs::test::bytes_of("MAC");
  const SasMac mac = sas_mac(agreement, input, info);
  for (std::size_t i = 0; i < kSasMacSize; ++i) {
    // A fresh clone each round, so exactly one bit differs from the real MAC.
    SecretArray<32> tag = mac.clone();
    tag[i] ^= 0x01;
    EXPECT_FALSE(sas_mac_matches(agreement, input, info, tag.data())) << "byte " << i;
  }
  // The untouched MAC still matches, so the refusals above come from the flips and not from the
  // inputs.
  EXPECT_TRUE(sas_mac_matches(agreement, input, info, mac.data()));
}

TEST(SasDerivations, CommitmentIsOneStreamOverBothTexts) {
  // Where the texts split does not matter, only their concatenation.
  EXPECT_EQ(sas_commitment("abc", "def"), sas_commitment("abcd", "ef"));
  // No separator or length goes between the texts: the digest is plain SHA-256 of "abcdef".
  EXPECT_EQ(sas_commitment("abcdef", ""), sha256(ByteView(std::string_view("abcdef"))));
  EXPECT_NE(sas_commitment("abc", "def"), sas_commitment("abc", "deg"));
}
