// HMAC-SHA-256, HKDF-SHA-256 and AES-256-CBC against RFC 4231, RFC 5869,
// NIST SP 800-38A and the Wycheproof vectors.
#include <gtest/gtest.h>

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/hkdf.h"
#include "engine/crypto/hmac.h"
#include "engine/error.h"
#include "test_support.h"

using namespace kqs::engine;
using kqs::test::from_hex;
using kqs::test::to_hex;

TEST(Hmac, Rfc4231) {
  for (const auto& c : kqs::test::load_vectors("hmac_rfc4231.txt")) {
    const Bytes key = from_hex(c.at("key")), data = from_hex(c.at("data"));
    const HmacSha256Output mac = hmac_sha256(key, data);
    EXPECT_EQ(to_hex(ByteView(mac.data(), mac.size())), c.at("mac"));
  }
}

TEST(Hmac, WycheproofIncludingTruncatedTags) {
  int checked = 0;
  for (const auto& c : kqs::test::load_wycheproof("hmac_sha256_test.json")) {
    const HmacSha256Output mac = hmac_sha256(from_hex(c.fields.at("key")), from_hex(c.fields.at("msg")));
    const Bytes tag = from_hex(c.fields.at("tag"));
    // Compares only as many bytes as the vector's tag has, so a 16-byte tag is matched against the
    // first half of the 32-byte MAC.
    const bool matches = constant_time_equal(mac.data(), tag.data(), tag.size());
    EXPECT_EQ(matches, c.result == "valid") << "tcId " << c.id;
    ++checked;
  }
  // Fails the test if the loop saw too few vectors to mean anything.
  EXPECT_GT(checked, 100);
}

TEST(Hmac, StreamingEqualsOneShot) {
  const Bytes key = from_hex("00112233"), data = kqs::test::bytes_of("split into several parts");
  HmacSha256 mac(key);
  // Feeds "split" and then the rest, so the result is right only if the state carries over between
  // updates.
  mac.update(ByteView(data.data(), 5));
  mac.update(ByteView(data.data() + 5, data.size() - 5));
  EXPECT_TRUE(mac.finish().equals(hmac_sha256(key, data)));
}

TEST(Hkdf, Rfc5869AndWycheproof) {
  for (const auto& c : kqs::test::load_vectors("hkdf_rfc5869.txt")) {
    const Bytes okm = from_hex(c.at("okm"));
    // The expected output's length decides how many bytes are derived.
    Bytes out(okm.size());
    hkdf_sha256(from_hex(c.at("salt")), from_hex(c.at("ikm")), from_hex(c.at("info")), out.data(),
                out.size());
    EXPECT_EQ(out, okm);
  }
  for (const auto& c : kqs::test::load_wycheproof("hkdf_sha256_test.json")) {
    if (c.result != "valid") continue;  // the invalid ones ask for more than 255 blocks
    // "size" is a JSON number that the loader stored as decimal text, so it is not read as hex.
    Bytes out(std::stoul(c.fields.at("size")));
    hkdf_sha256(from_hex(c.fields.at("salt")), from_hex(c.fields.at("ikm")),
                from_hex(c.fields.at("info")), out.data(), out.size());
    EXPECT_EQ(to_hex(out), c.fields.at("okm")) << "tcId " << c.id;
  }
}

TEST(Hkdf, OneZeroByteSaltEqualsNoSalt) {
  // HMAC pads keys with zeros, so these salts all give the same key.
  const Bytes ikm = from_hex("0102030405");
  const std::uint8_t zero = 0;
  // 80 bytes span three SHA-256 outputs (32 + 32 + 16), so the comparison reaches past the first
  // expansion block.
  Bytes a(80), b(80);
  hkdf_sha256(ByteView(), ikm, ByteView(std::string_view("Pickle")), a.data(), a.size());
  hkdf_sha256(ByteView(&zero, 1), ikm, ByteView(std::string_view("Pickle")), b.data(), b.size());
  EXPECT_EQ(a, b);
}

TEST(AesCbc, Sp800_38aVector) {
  const auto c = kqs::test::load_vectors("aes_sp800_38a.txt").at(0);
  // Only the file's first case is used, so this stops the test if that case is for another mode.
  ASSERT_EQ(c.at("mode"), "cbc");
  const Bytes key = from_hex(c.at("key")), iv = from_hex(c.at("iv"));
  const Bytes ciphertext = aes256_cbc_encrypt(key.data(), iv.data(), from_hex(c.at("plaintext")));
  // 64 bytes of plaintext take a full block of PKCS#7 padding after them.
  ASSERT_EQ(ciphertext.size(), 80u);
  // The vector has no padding block, so only the first 64 bytes are compared. Decryption below
  // gets all 80, since it needs the padding to find where the plaintext ends.
  EXPECT_EQ(to_hex(ByteView(ciphertext.data(), 64)), c.at("ciphertext"));
  const SecretBytes plain = aes256_cbc_decrypt(key.data(), iv.data(), ciphertext);
  EXPECT_EQ(to_hex(ByteView(plain.data(), plain.size())), c.at("plaintext"));
}

TEST(AesCbc, WycheproofPkcs7) {
  int checked = 0;
  for (const auto& c : kqs::test::load_wycheproof("aes_cbc_pkcs5_test.json")) {
    const Bytes key = from_hex(c.fields.at("key"));
    // The key is passed as a bare pointer without a length, so vectors for shorter AES keys must
    // be skipped here.
    if (key.size() != 32) continue;
    const Bytes iv = from_hex(c.fields.at("iv")), ct = from_hex(c.fields.at("ct"));
    bool decrypted = true;
    try {
      const SecretBytes plain = aes256_cbc_decrypt(key.data(), iv.data(), ct);
      EXPECT_EQ(to_hex(ByteView(plain.data(), plain.size())), c.fields.at("msg")) << c.id;
    } catch (const Error& e) {
      // A rejected ciphertext must fail for its padding; an Error with another code fails the test
      // even where the vector is invalid.
      EXPECT_EQ(e.code(), ErrorCode::BadPadding);
      decrypted = false;
    }
    EXPECT_EQ(decrypted, c.result == "valid") << "tcId " << c.id;
    if (c.result == "valid") {
      // With a fixed key and IV the encryption is deterministic, so a valid vector must also
      // reproduce its ciphertext exactly.
      EXPECT_EQ(to_hex(aes256_cbc_encrypt(key.data(), iv.data(), from_hex(c.fields.at("msg")))),
                c.fields.at("ct"));
    }
    ++checked;
  }
  // Counts only the vectors with 32-byte keys, so a filter that skipped nearly everything would
  // show up here.
  EXPECT_GT(checked, 50);
}
