// The pickle envelope: key derivation, determinism, and that every damaged
// text fails the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/hkdf.h"
#include "engine/crypto/hmac.h"
#include "engine/encoding/base64.h"
#include "pickle/envelope.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::pickle;

namespace {

SecretBytes record_of(const std::string& text) {
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string text_of(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

PickleKey key_of(std::uint8_t first) {
  PickleKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

}  // namespace

TEST(PickleEnvelope, LayoutFollowsTheKeysDerivedFromThePickleKey) {
  const PickleKey key = key_of(0);
  const std::string record = R"({"a":1})";
  const std::string text = encode_pickle_envelope(record_of(record), key);

  // Rebuild the envelope from the primitives: HKDF(salt 0x00, key, "Pickle")
  // to 80 bytes = AES key, MAC key, IV; then CBC and an 8-byte HMAC tag.
  std::uint8_t okm[80];
  const std::uint8_t salt = 0;
  hkdf_sha256(ByteView(&salt, 1), ByteView(key.data(), key.size()),
              ByteView(std::string_view("Pickle")), okm, sizeof okm);
  Bytes expected = aes256_cbc_encrypt(okm, okm + 64, kqs::test::bytes_of(record));
  const auto tag = hmac_sha256(ByteView(okm + 32, 32), expected);
  expected.insert(expected.end(), tag.data(), tag.data() + 8);
  EXPECT_EQ(text, base64_encode(expected, Base64Output::Unpadded));
  // 7 bytes of record: one block plus the tag, 32 characters.
  EXPECT_EQ(text.size(), 32u);

  auto decoded = decode_pickle_envelope(text, key);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(text_of(*decoded), record);
  EXPECT_GE(decoded->capacity(), decoded->size() + kRecordPadding);
}

TEST(PickleEnvelope, SameRecordAndKeyGiveTheSameText) {
  EXPECT_EQ(encode_pickle_envelope(record_of("{}"), key_of(1)),
            encode_pickle_envelope(record_of("{}"), key_of(1)));
  EXPECT_NE(encode_pickle_envelope(record_of("{}"), key_of(1)),
            encode_pickle_envelope(record_of("{}"), key_of(2)));
}

TEST(PickleEnvelope, EveryDamageFails) {
  const PickleKey key = key_of(7);
  const std::string text = encode_pickle_envelope(record_of(std::string(40, 'x')), key);
  std::vector<std::string> damaged = {
      "", "AAAA", text.substr(0, text.size() - 1), text + "\n", text.substr(0, 10),
  };
  for (std::size_t i = 0; i < text.size(); i += 7) {
    std::string flipped = text;
    flipped[i] = flipped[i] == 'A' ? 'B' : 'A';
    damaged.push_back(flipped);
  }
  for (const std::string& bad : damaged) EXPECT_FALSE(decode_pickle_envelope(bad, key)) << bad;
  EXPECT_FALSE(decode_pickle_envelope(text, key_of(8)));
  // Padding that completes the last group is accepted.
  std::string padded = text;
  while (padded.size() % 4) padded += '=';
  EXPECT_TRUE(decode_pickle_envelope(padded, key));
}
