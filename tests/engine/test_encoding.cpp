// The base64 forms, key texts, key id texts and UTF-8 validation.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/encoding/base64.h"
#include "engine/encoding/key_id.h"
#include "engine/encoding/key_text.h"
#include "engine/encoding/utf8.h"
#include "test_support.h"

using namespace kqs::engine;

namespace {

std::optional<std::string> decoded(std::optional<SecretBytes> bytes) {
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

TEST(Base64, EncodesEachOutputForm) {
  struct Case { std::string in; Base64Output form; std::string out; };
  const Case cases[] = {
      {"", Base64Output::Unpadded, ""},
      {"f", Base64Output::Unpadded, "Zg"},
      {"fo", Base64Output::Padded, "Zm8="},
      {"foo", Base64Output::Padded, "Zm9v"},
      {"foob", Base64Output::Padded, "Zm9vYg=="},
      {"\xfb\xff", Base64Output::Unpadded, "+/8"},
      {"\xfb\xff", Base64Output::UrlUnpadded, "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(ByteView(std::string_view(c.in)), c.form), c.out) << c.out;
    const SecretBytes secret = base64_encode_secret(ByteView(std::string_view(c.in)), c.form);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(secret.data()), secret.size()), c.out);
  }
}

TEST(Base64, DecodingWithOptionalPadding) {
  struct Case { std::string text; Base64Alphabet alphabet; std::optional<std::string> bytes; };
  const auto S = Base64Alphabet::Standard, U = Base64Alphabet::UrlSafe;
  const Case cases[] = {
      {"", S, ""},
      {"Zg", S, "f"},
      {"Zg=", S, "f"},    // fewer "=" than a padded text carries
      {"Zg==", S, "f"},
      {"Zg===", S, std::nullopt},
      {"Zm9v", S, "foo"},
      {"Zm9v=", S, std::nullopt},  // "=" after a complete group
      {"Zm8=", S, "fo"},
      {"Z=g", S, std::nullopt},    // misplaced "="
      {"Zh", S, std::nullopt},     // non-zero leftover bits
      {"Z", S, std::nullopt},      // a lone character holds no byte
      {"Zm 9v", S, std::nullopt},  // white space is outside the alphabet
      {"\xb1Q", S, std::nullopt},     // bytes above 0x7F are outside it too
      {"Zm9\xc3\xa9", S, std::nullopt},
      {"\xff\xff" "AA", U, std::nullopt},
      {"+/8", S, "\xfb\xff"},
      {"-_8", S, std::nullopt},
      {"-_8", U, "\xfb\xff"},
      {"+/8", U, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(base64_decode(c.text, c.alphabet)), c.bytes) << "'" << c.text << "'";
    EXPECT_EQ(decoded(base64_decode_public(c.text, c.alphabet)), c.bytes) << "'" << c.text << "'";
    // Into a fixed place: only the right length fits, and gives the bytes.
    const std::size_t size = c.bytes ? c.bytes->size() : 1;
    std::uint8_t out[4] = {};
    EXPECT_EQ(base64_decode_public_exact(c.text, c.alphabet, out, size), c.bytes.has_value())
        << "'" << c.text << "'";
    if (c.bytes) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size), *c.bytes);
      EXPECT_FALSE(base64_decode_public_exact(c.text, c.alphabet, out, size + 1));
    }
  }
}

TEST(Base64, TableDecodersAgreeWithTheConstantTimeOneAtEveryLength) {
  // Texts of 0 to 40 characters (the table decoders take eight at a time,
  // then four, then the rest), whole and with one character made invalid in
  // each place, through the reused buffer twice over.
  std::mt19937 random(20261216);
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> reused;
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text(length, 'A');
    for (char& c : text) c = alphabet[random() % 64];
    std::vector<std::string> texts = {text};
    for (std::size_t at = 0; at < length; ++at) {
      texts.push_back(text);
      texts.back()[at] = at % 2 ? '-' : '=';
    }
    for (const std::string& t : texts) {
      const auto expected = decoded(base64_decode(t, Base64Alphabet::Standard));
      EXPECT_EQ(decoded(base64_decode_public(t, Base64Alphabet::Standard)), expected) << t;
      for (int pass = 0; pass < 2; ++pass) {
        const auto bytes = base64_decode_public_into(t, Base64Alphabet::Standard, reused);
        EXPECT_EQ(bytes.has_value(), expected.has_value()) << t;
        if (bytes && expected) {
          EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *expected) << t;
        }
      }
    }
  }
}

TEST(Base64, ConstantTimeDecoderAgreesWithLibsodium) {
  // libsodium's decoder is the reference: texts of 0 to 20 characters (the
  // decoder takes eight at a time, then the rest), each with every byte
  // value in each place, in both alphabets. Bytes above 0x7F are refused
  // whatever libsodium says (it reads them as signed chars).
  std::mt19937 random(20261216);
  const std::string alphabets[] = {
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
  for (int url = 0; url < 2; ++url) {
    const int variant = url ? sodium_base64_VARIANT_URLSAFE_NO_PADDING
                            : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    const Base64Alphabet alphabet = url ? Base64Alphabet::UrlSafe : Base64Alphabet::Standard;
    for (std::size_t length = 0; length <= 20; ++length) {
      std::string text(length, 'A');
      for (char& c : text) c = alphabets[url][random() % 64];
      for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          // "=" is padding to base64_decode(), and libsodium is given the
          // form without it.
          if (byte == '=' && length > 0) continue;
          std::string t = text;
          if (length > 0) t[at] = static_cast<char>(byte);
          std::vector<unsigned char> out(length + 3);
          std::size_t size = 0;
          const bool sodium_reads =
              sodium_base642bin(out.data(), out.size(), t.data(), t.size(), nullptr, &size,
                                nullptr, variant) == 0 &&
              (length == 0 || byte < 0x80);
          const auto expected = sodium_reads ? std::optional<std::string>(std::string(
                                                   out.begin(), out.begin() + size))
                                             : std::nullopt;
          EXPECT_EQ(decoded(base64_decode(t, alphabet)), expected) << t;
          EXPECT_EQ(decoded(base64_decode_public(t, alphabet)), expected) << t;
          if (length == 0) break;
        }
      }
    }
  }
}

TEST(Base64, BytesAboveAsciiAreOutsideEveryAlphabet) {
  // Each byte 0x80 to 0xFF in each place of a group of four, and a 43-byte
  // key text holding a two-byte UTF-8 character.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    for (std::size_t at = 0; at < 4; ++at) {
      std::string text = "Zm9vYmFy";
      text[4 + at] = static_cast<char>(byte);
      for (Base64Alphabet alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
        EXPECT_EQ(decoded(base64_decode(text, alphabet)), std::nullopt) << byte << " " << at;
        EXPECT_EQ(decoded(base64_decode_public(text, alphabet)), std::nullopt) << byte;
      }
      EXPECT_EQ(decoded(base64_decode_strict(text)), std::nullopt) << byte << " " << at;
    }
  }
  const std::string key = "GjDEVjFwPQE\xcb\x91" "ef3/ibx4pr8JAFwnJJusAj4p6cmzsk";
  ASSERT_EQ(key.size(), 43u);
  EXPECT_FALSE(parse_curve25519_key_text(key));
}

TEST(Base64, StrictFormRefusesAnyPadding) {
  EXPECT_EQ(decoded(base64_decode_strict("Zm8")), "fo");
  EXPECT_EQ(decoded(base64_decode_strict("Zm8=")), std::nullopt);
  EXPECT_EQ(decoded(base64_decode_strict("Zm9")), std::nullopt);  // leftover bits
  EXPECT_EQ(decoded(base64_decode_strict("Zm-v")), std::nullopt);
  EXPECT_EQ(decoded(base64_decode_strict("\xb1Q")), std::nullopt);
}

TEST(KeyText, Curve25519AndEd25519Rules) {
  const std::string zeros(43, 'A');
  EXPECT_TRUE(parse_curve25519_key_text(zeros));
  EXPECT_TRUE(parse_curve25519_key_text(zeros + "="));
  EXPECT_FALSE(parse_curve25519_key_text(zeros + "A"));       // 44 characters, 33 bytes
  EXPECT_FALSE(parse_curve25519_key_text(std::string(42, 'A')));
  EXPECT_FALSE(parse_curve25519_key_text(std::string(42, 'A') + "B"));  // leftover bits
  EXPECT_FALSE(parse_curve25519_key_text(zeros + "=="));

  // The all-zero text is the Ed25519 encoding y = 0, which is a point.
  EXPECT_TRUE(parse_ed25519_key_text(zeros));
  // y = 2 is not the y-coordinate of any point.
  EXPECT_FALSE(parse_ed25519_key_text("AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));

  EXPECT_TRUE(parse_ed25519_signature_text(std::string(86, 'A')));
  EXPECT_TRUE(parse_ed25519_signature_text(std::string(86, 'A') + "=="));
  EXPECT_FALSE(parse_ed25519_signature_text(std::string(84, 'A')));  // 63 bytes
  EXPECT_FALSE(parse_ed25519_signature_text(std::string(87, 'A') + "="));  // 65 bytes
}

TEST(KeyId, ElevenCharactersBigEndian) {
  EXPECT_EQ(key_id_text(0), "AAAAAAAAAAA");
  EXPECT_EQ(key_id_text(1), "AAAAAAAAAAE");
  EXPECT_EQ(key_id_text(2), "AAAAAAAAAAI");
  EXPECT_EQ(key_id_text(256), "AAAAAAAAAQA");
  EXPECT_EQ(key_id_text(~0ull), "//////////8");
}

TEST(Utf8, StrictValidation) {
  struct Case { std::string text; bool valid; };
  const Case cases[] = {
      {"", true},
      {"plain ASCII text longer than eight bytes", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac and \xf0\x9f\x90\xb6", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"abcdefgh\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}
