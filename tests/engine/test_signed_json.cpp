// Signed JSON: the text a signature covers, where a signature is put and
// found, and signing and checking with real keys (a changed member breaks
// a signature, `unsigned` and other signatures do not).
#include <gtest/gtest.h>

#include <string>

#include "engine/crypto/ed25519.h"
#include "engine/encoding/base64.h"
#include "engine/matrix/json_error.h"
#include "engine/matrix/signed_json.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;

namespace {

// A stand-alone signature of one repeated byte. No key made it, so it serves only to follow where
// a signature is put and found.
Ed25519Signature signature_of(std::uint8_t byte) {
  Ed25519Signature s;
  s.bytes.fill(byte);
  return s;
}

std::string b64(const Ed25519Signature& s) {
  return base64_encode(s.view(), Base64Output::Unpadded);
}

// Deliberately not canonical: it has spaces and line breaks, and user_id comes before algorithms.
// It has no signatures member, which the last check of the real-key test relies on.
const std::string kDeviceKeys = R"({
  "user_id": "@alice:example.org", "device_id": "JLAFKJWSCS",
  "algorithms": ["m.olm.v1.curve25519-aes-sha2", "m.megolm.v1.aes-sha2"],
  "keys": {"curve25519:JLAFKJWSCS": "3C5BFWi2Y8MaVvjM8M22DBmh24PmgR0nPvJOIArzgyI",
           "ed25519:JLAFKJWSCS": "lEuiRJBit0IG6nUf5pUzWTUEsRVVe/HJkoKuEww9ULI"},
  "unsigned": {"device_display_name": "Alice's phone"}
})";

}  // namespace

TEST(SignedJson, SignedTextLeavesOutOnlyTopLevelSignaturesAndUnsigned) {
  const CanonicalObject o = CanonicalObject::parse(
      R"({"unsigned":{"age":1},"b":{"signatures":1,"unsigned":2},"signatures":{"@a:x":{}},"a":1})");
  // The members come out sorted and without spaces, and the nested members of the same names stay
  // covered by the signature.
  EXPECT_EQ(signed_text(o), R"({"a":1,"b":{"signatures":1,"unsigned":2}})");
  EXPECT_EQ(signed_text(CanonicalObject::parse(R"({"signatures":{}})")), "{}");
}

TEST(SignedJson, PutsASignatureInPlaceKeepingTheRest) {
  const std::string s1 = b64(signature_of(1)), s2 = b64(signature_of(2));
  // 64 bytes are 512 bits, at 6 bits a character 86 characters without padding.
  ASSERT_EQ(s1.size(), 86u);
  // Each case signs with signature_of(2). Entries already present are carried over whatever their
  // type, such as the number under curve25519:A.
  struct Case { std::string in, entity, key_id, out; };
  const Case cases[] = {
      // No signatures yet: the member is made, in order.
      {R"({"z":1,"a":2})", "@b:x", "DEV",
       R"({"a":2,"signatures":{"@b:x":{"ed25519:DEV":")" + s2 + R"("}},"z":1})"},
      // Other entities and other key ids of the entity stay; unsigned stays.
      {R"({"unsigned":{"n":"x"},"signatures":{"@c:x":{"k":"v"},"@a:x":{"ed25519:Z":"w"}},"k":1})",
       "@b:x", "DEV",
       R"({"k":1,"signatures":{"@a:x":{"ed25519:Z":"w"},"@b:x":{"ed25519:DEV":")" + s2 +
           R"("},"@c:x":{"k":"v"}},"unsigned":{"n":"x"}})"},
      {R"({"signatures":{"@b:x":{"ed25519:ZZ":"w","curve25519:A":1}}})", "@b:x", "DEV",
       R"({"signatures":{"@b:x":{"curve25519:A":1,"ed25519:DEV":")" + s2 +
           R"(","ed25519:ZZ":"w"}}})"},
      // The same key id again: replaced.
      {R"({"signatures":{"@b:x":{"ed25519:DEV":")" + s1 + R"("}}})", "@b:x", "DEV",
       R"({"signatures":{"@b:x":{"ed25519:DEV":")" + s2 + R"("}}})"},
      // Names that need escaping are written escaped.
      {"{}", "@\"q\":x", "D\n",
       R"({"signatures":{"@\"q\":x":{"ed25519:D\n":")" + s2 + R"("}}})"},
  };
  for (const Case& c : cases) {
    const CanonicalObject o = CanonicalObject::parse(c.in);
    EXPECT_EQ(with_signature(o, c.entity, c.key_id, signature_of(2)), c.out) << c.in;
    // Searches the expected text, not the text just written, so finding is tested apart from
    // writing.
    EXPECT_EQ(find_signature(CanonicalObject::parse(c.out), c.entity, c.key_id), s2) << c.in;
  }
}

TEST(SignedJson, RefusesToSignOverSignaturesOfTheWrongShape) {
  // The first two have a signatures member that is no object, the other two an entity entry that
  // is none. Signing refuses instead of overwriting them.
  for (const char* in : {R"({"signatures":"x"})", R"({"signatures":[]})",
                         R"({"signatures":{"@b:x":1}})", R"({"signatures":{"@b:x":null}})"}) {
    const CanonicalObject o = CanonicalObject::parse(in);
    try {
      with_signature(o, "@b:x", "DEV", signature_of(1));
      ADD_FAILURE() << in;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.refusal(), JsonRefusal::BadSignatures) << in;
    }
    // Looking up is lenient where signing is strict: the same shapes simply count as no signature.
    EXPECT_EQ(find_signature(o, "@b:x", "DEV"), std::nullopt) << in;
  }
  EXPECT_EQ(find_signature(CanonicalObject::parse(R"({"signatures":{"@b:x":{"ed25519:DEV":5}}})"),
                           "@b:x", "DEV"),
            std::nullopt);
  try {
    // The byte 0xff occurs nowhere in UTF-8, so a key id holding it could not be written as valid
    // JSON.
    with_signature(CanonicalObject::parse("{}"), "@b:x", "\xff", signature_of(1));
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.refusal(), JsonRefusal::InvalidUtf8);
  }
}

TEST(SignedJson, SignsAndVerifiesWithRealKeys) {
  const Ed25519KeyPair alice = Ed25519KeyPair::generate();
  const Ed25519KeyPair cross = Ed25519KeyPair::generate();
  const std::string signed_once = sign_json(kDeviceKeys, "@alice:example.org", "JLAFKJWSCS", alice);
  EXPECT_TRUE(verify_json(signed_once, "@alice:example.org", "JLAFKJWSCS", alice.public_key()));
  // The signature covers exactly the signed text, as Ed25519 checks it.
  const CanonicalObject o = CanonicalObject::parse(signed_once);
  const auto sig = base64_decode(*find_signature(o, "@alice:example.org", "JLAFKJWSCS"),
                                 Base64Alphabet::Standard);
  // Ed25519Signature reads from a bare pointer, so the size has to be settled before it is built.
  ASSERT_TRUE(sig && sig->size() == 64);
  EXPECT_TRUE(ed25519_verify(alice.public_key(), ByteView(std::string_view(signed_text(o))),
                             Ed25519Signature(sig->data())));

  // A second signature under the same entity: both verify.
  const std::string twice = sign_json(signed_once, "@alice:example.org", "CROSSKEY", cross);
  // The first signature outlives the second because signatures are left out of the signed text, so
  // adding one does not change what the other covers.
  EXPECT_TRUE(verify_json(twice, "@alice:example.org", "JLAFKJWSCS", alice.public_key()));
  EXPECT_TRUE(verify_json(twice, "@alice:example.org", "CROSSKEY", cross.public_key()));
  EXPECT_EQ(find_signature(CanonicalObject::parse(twice), "@alice:example.org", "JLAFKJWSCS"),
            find_signature(o, "@alice:example.org", "JLAFKJWSCS"));

  // Changing unsigned, or writing the text another way, keeps it valid.
  std::string other_unsigned = twice;
  // 13 is the length of the name being replaced. It sits under unsigned, which no signature
  // covers.
  other_unsigned.replace(other_unsigned.find("Alice's phone"), 13, "Laptop");
  EXPECT_TRUE(verify_json(other_unsigned, "@alice:example.org", "JLAFKJWSCS", alice.public_key()));
  EXPECT_TRUE(verify_json("\n " + twice + " ", "@alice:example.org", "CROSSKEY",
                          cross.public_key()));

  // A changed or added member, the wrong key, entity or key id: false.
  std::string changed = twice;
  // The closing quote in the search makes the first hit the device_id value; only the 10
  // characters before it are replaced. The signature entry keeps its key id, so it is still found
  // and fails on the changed text.
  changed.replace(changed.find("JLAFKJWSCS\""), 10, "JLAFKJWSCT");
  EXPECT_FALSE(verify_json(changed, "@alice:example.org", "JLAFKJWSCS", alice.public_key()));
  std::string added = twice;
  // Position 1 is just after the opening brace.
  added.insert(1, R"("extra":1,)");
  EXPECT_FALSE(verify_json(added, "@alice:example.org", "JLAFKJWSCS", alice.public_key()));
  EXPECT_FALSE(verify_json(twice, "@alice:example.org", "JLAFKJWSCS", cross.public_key()));
  // Here and in the next two checks there is no signature to find, and that gives false, not an
  // exception.
  EXPECT_FALSE(verify_json(twice, "@bob:example.org", "JLAFKJWSCS", alice.public_key()));
  EXPECT_FALSE(verify_json(twice, "@alice:example.org", "OTHER", alice.public_key()));
  EXPECT_FALSE(verify_json(kDeviceKeys, "@alice:example.org", "JLAFKJWSCS", alice.public_key()));
}

TEST(SignedJson, VerifyIsFalseForSignaturesThatAreNotBase64Of64Bytes) {
  const Ed25519KeyPair key = Ed25519KeyPair::generate();
  // Signs the canonical text directly. The objects below reduce to the same text once their
  // signatures member is left out.
  const std::string good = b64(key.sign(ByteView(std::string_view("{\"a\":1}"))));
  // Shows that the untouched signature verifies in this frame, so the failures below come from the
  // altered signature text.
  ASSERT_TRUE(verify_json(R"({"a":1,"signatures":{"@u:x":{"ed25519:D":")" + good + "\"}}}",
                          "@u:x", "D", key.public_key()));
  // In turn: 84 characters decode to 63 bytes, 88 to 66, one has a character outside the alphabet,
  // and one is empty.
  for (const std::string& sig : {good.substr(0, 84), good + "AA", std::string("!") + good.substr(1),
                                 std::string()}) {
    EXPECT_FALSE(verify_json(R"({"a":1,"signatures":{"@u:x":{"ed25519:D":")" + sig + "\"}}}",
                             "@u:x", "D", key.public_key()))
        << sig;
  }
  // Text that is not a JSON object is refused, not judged.
  EXPECT_THROW(verify_json("[1]", "@u:x", "D", key.public_key()), JsonError);
  // Well-formed JSON, but canonical JSON allows no fractions, so parsing throws before any
  // signature is looked up.
  EXPECT_THROW(verify_json(R"({"a":1.5})", "@u:x", "D", key.public_key()), JsonError);
}
