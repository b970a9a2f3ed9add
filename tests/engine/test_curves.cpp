// Ed25519 (both secret forms, strict verification) and X25519 against
// RFC 8032, RFC 7748 and the Wycheproof vectors.
#include <gtest/gtest.h>
#include <sodium.h>

#include "engine/crypto/ed25519.h"
#include "engine/crypto/sha.h"
#include "engine/crypto/x25519.h"
#include "engine/error.h"
#include "test_support.h"

using namespace kqs::engine;
using kqs::test::fixed_from_hex;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

// Runs Ed25519 signing and verification and X25519 key agreement on vector files and on freshly
// generated keys. For Ed25519, a key enters once as a seed and once as the 64 bytes that
// expand_seed hashes from it, and the two must give the same public key and signatures. The
// verification tests then feed ed25519_verify with signatures that it must accept or refuse. For
// X25519, results are compared with the expected bytes, and an exchange that ends in an all-zero
// secret must throw instead.
Ed25519ExpandedKey expand_seed(const Ed25519Seed& seed) {
  Ed25519ExpandedKey expanded;
  sha512(ByteView(seed.data(), seed.size()), expanded.data());
  return expanded;
}

}  // namespace

TEST(Ed25519, Rfc8032InBothSecretForms) {
  for (const auto& c : kqs::test::load_vectors("ed25519_rfc8032.txt")) {
    const Bytes seed_bytes = from_hex(c.at("seed"));
    // The constructor receives a bare pointer and no length, so the vector has to supply a full
    // 32-byte seed.
    const Ed25519Seed seed(seed_bytes.data());
    const Bytes message = from_hex(c.at("message"));

    const Ed25519KeyPair normal = Ed25519KeyPair::from_seed(seed);
    EXPECT_EQ(to_hex(normal.public_key().view()), c.at("public"));
    EXPECT_EQ(to_hex(normal.sign(message).view()), c.at("signature"));

    // The expanded form of the same key (SHA-512 of the seed, unclamped)
    // must sign identically through its own code path.
    const Ed25519KeyPair expanded = Ed25519KeyPair::from_expanded(expand_seed(seed));
    // Confirms that the object is held in expanded form, so the signature checked below does come
    // from that path.
    EXPECT_EQ(expanded.form(), Ed25519KeyPair::Form::Expanded);
    EXPECT_EQ(to_hex(expanded.public_key().view()), c.at("public"));
    EXPECT_EQ(to_hex(expanded.sign(message).view()), c.at("signature"));
  }
}

TEST(Ed25519, ExpandedFormKeepsItsBytesAndSignsLikeTheSeed) {
  for (int i = 0; i < 20; ++i) {
    const Ed25519KeyPair normal = Ed25519KeyPair::generate();
    const Ed25519ExpandedKey expanded_bytes = expand_seed(normal.seed());
    const Ed25519KeyPair expanded = Ed25519KeyPair::from_expanded(expanded_bytes);
    EXPECT_TRUE(expanded.expanded().equals(expanded_bytes));  // unclamped, as given
    const Bytes message = kqs::test::bytes_of("message " + std::to_string(i));
    // Ed25519 signatures are deterministic: the nonce is hashed from the key and the message. Two
    // forms of one key can therefore be compared signature by signature.
    EXPECT_EQ(expanded.sign(message), normal.sign(message));
    EXPECT_TRUE(ed25519_verify(expanded.public_key(), message, expanded.sign(message)));
  }
}

TEST(Ed25519, WycheproofStrictVerification) {
  int checked = 0;
  for (const auto& c : kqs::test::load_wycheproof("ed25519_test.json")) {
    const Bytes pk = from_hex(c.fields.at("publicKey.pk"));
    const Bytes sig = from_hex(c.fields.at("sig"));
    bool verified = false;
    // The constructors below take only pointers, so lengths are checked first. A key or signature
    // of another length leaves verified false, which counts as a refusal.
    if (pk.size() == 32 && sig.size() == 64) {
      verified = ed25519_verify(Ed25519PublicKey(pk.data()), from_hex(c.fields.at("msg")),
                                Ed25519Signature(sig.data()));
    }
    // Only "valid" expects success; a case with any other result must be refused.
    EXPECT_EQ(verified, c.result == "valid") << "tcId " << c.id;
    ++checked;
  }
  // Without this, a vector file that loaded no cases would pass, as the loop would check nothing.
  EXPECT_GT(checked, 100);
}

TEST(Ed25519, StrictVerificationRefusesNonCanonicalSAndSmallOrderKeys) {
  const Ed25519KeyPair pair = Ed25519KeyPair::generate();
  const Bytes message = kqs::test::bytes_of("m");
  Ed25519Signature sig = pair.sign(message);
  // S + L verifies under lax rules; strict verification refuses S >= L.
  static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                     0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                     0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0x10};
  // S is the second half of the signature, bytes 32 to 63, least significant byte first. The first
  // half, R, stays as it was.
  Ed25519Signature malleated = sig;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Schoolbook addition with carry: a byte 0x20 plus 0xed gives 0x10d, so 0x0d is stored and 1
    // carried on. Nothing is lost after the last byte, since S is below L and S + L stays below
    // 2^254.
    carry += malleated.bytes[32 + i] + L[i];
    malleated.bytes[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  EXPECT_TRUE(ed25519_verify(pair.public_key(), message, sig));
  EXPECT_FALSE(ed25519_verify(pair.public_key(), message, malleated));

  // The identity point (y = 1) decompresses but has small order.
  Ed25519PublicKey identity;
  // The y-coordinate is little-endian, so 1 goes into the first byte. The rest must be zero, which
  // the test leaves to the default constructor.
  identity.bytes[0] = 1;
  EXPECT_TRUE(ed25519_point_decodes(identity));
  EXPECT_FALSE(ed25519_verify(identity, message, sig));
}

TEST(Ed25519, PointDecoding) {
  EXPECT_TRUE(ed25519_point_decodes(Ed25519KeyPair::generate().public_key()));
  // y = 2 gives x^2 = 3 / (4d + 1), which has no square root.
  Ed25519PublicKey not_a_point;
  not_a_point.bytes[0] = 2;
  EXPECT_FALSE(ed25519_point_decodes(not_a_point));
}

TEST(X25519, Rfc7748) {
  const auto cases = kqs::test::load_vectors("x25519_rfc7748.txt");
  for (const auto& c : cases) {
    // The file mixes two kinds of case: a single multiplication with its output, and a full
    // exchange between two parties.
    if (c.count("scalar")) {
      const Bytes scalar = from_hex(c.at("scalar"));
      const SharedSecret out = x25519(Curve25519SecretKey(scalar.data()),
                                      fixed_from_hex<Curve25519PublicKey>(c.at("u")));
      EXPECT_EQ(to_hex(ByteView(out.data(), out.size())), c.at("output"));
    } else {
      const Bytes alice = from_hex(c.at("alice_private")), bob = from_hex(c.at("bob_private"));
      const auto alice_pair = Curve25519KeyPair::from_secret(Curve25519SecretKey(alice.data()));
      const auto bob_pair = Curve25519KeyPair::from_secret(Curve25519SecretKey(bob.data()));
      EXPECT_EQ(to_hex(alice_pair.public_key.view()), c.at("alice_public"));
      EXPECT_EQ(to_hex(bob_pair.public_key.view()), c.at("bob_public"));
      const SharedSecret k1 = x25519(alice_pair.secret, bob_pair.public_key);
      const SharedSecret k2 = x25519(bob_pair.secret, alice_pair.public_key);
      // Once both sides agree, comparing k1 alone with the vector covers k2 as well.
      EXPECT_TRUE(k1.equals(k2));
      EXPECT_EQ(to_hex(ByteView(k1.data(), 32)), c.at("shared"));
    }
  }
}

TEST(X25519, WycheproofWithZeroSharedSecretRefused) {
  int zero_cases = 0;
  for (const auto& c : kqs::test::load_wycheproof("x25519_test.json")) {
    const Bytes priv = from_hex(c.fields.at("private"));
    const auto peer = fixed_from_hex<Curve25519PublicKey>(c.fields.at("public"));
    // The flag is looked at before the result, so these cases must be refused whatever result the
    // file gives them.
    if (c.has_flag("ZeroSharedSecret")) {
      ++zero_cases;
      try {
        x25519(Curve25519SecretKey(priv.data()), peer);
        // Reached only if x25519 returned normally. ADD_FAILURE does not end the test, so the
        // remaining cases still run.
        ADD_FAILURE() << "tcId " << c.id << " gave a shared secret";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::NonContributoryKey);
      }
      continue;
    }
    // Cases with any result other than "invalid" are still computed and must match the listed
    // secret.
    if (c.result == "invalid") continue;
    const SharedSecret out = x25519(Curve25519SecretKey(priv.data()), peer);
    EXPECT_EQ(to_hex(ByteView(out.data(), 32)), c.fields.at("shared")) << "tcId " << c.id;
  }
  // An exact count shows that the flag was really recognised. A vector file with a different
  // number of such cases needs this number changed too.
  EXPECT_EQ(zero_cases, 31);
}
