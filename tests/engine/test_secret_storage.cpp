// Secret storage: a passphrase key, key check and secret computed by an
// independent implementation (vectors/make_recovery_vectors.py), round
// trips, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/recovery/recovery_key.h"
#include "engine/recovery/secret_storage.h"
#include "recovery_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;
using kqs::test::failure_of;
using kqs::test::from_hex;
using kqs::test::recovery_case;
using kqs::test::text_of;
using kqs::test::to_hex;

namespace {

const kqs::test::VectorCase& known() { return recovery_case("check_mac"); }

// Decoded once, on first use, and kept for the whole run, so lambdas can pass it on by reference.
const Bytes& known_key() {
  static const Bytes key = from_hex(known().at("key"));
  return key;
}

// The last member is the key length in bits: 256 gives the 32-byte key. A count that is not a
// number makes std::stoull throw.
StoragePassphrase known_params() {
  return {known().at("salt"), std::stoull(known().at("iterations")), 256};
}

// A key check has the same shape as a stored secret but with an empty ciphertext, which the parser
// must therefore accept.
EncryptedSecret known_check() {
  return parse_encrypted_secret({known().at("check_iv"), "", known().at("check_mac")});
}

// Parsed anew and returned by value, so a test can alter its own copy without touching the others.
EncryptedSecret known_secret() {
  return parse_encrypted_secret(
      {known().at("iv"), known().at("ciphertext"), known().at("mac")});
}

}  // namespace

TEST(SecretStorage, DerivesChecksAndDecryptsTheKnownValues) {
  const SecretBytes key =
      storage_key_from_passphrase(from_hex(known().at("passphrase")), known_params());
  EXPECT_EQ(to_hex(ByteView(key.data(), key.size())), known().at("key"));
  // The same key reached through its typed representation.
  const RecoveryKey typed = decode_recovery_key(known().at("key_text"));
  EXPECT_EQ(to_hex(ByteView(typed.data(), typed.size())), known().at("key"));

  // failure_of gives an empty optional when the call does not throw, so false here means the key
  // was accepted.
  EXPECT_FALSE(failure_of([&] { verify_key_check(known_key(), known_check()); }));
  // The decrypted bytes are a temporary that lives to the end of the full expression, long enough
  // for to_hex to read them.
  EXPECT_EQ(to_hex(ByteView(
                decrypt_secret(known_key(), known().at("name"), known_secret()).data(),
                from_hex(known().at("secret")).size())),
            known().at("secret"));
}

TEST(SecretStorage, WritesWhatTheIndependentWriterWrote) {
  const EncryptedSecret known_values = known_secret();
  // Passing the stored IV fixes the only input that would otherwise be fresh, so the output can be
  // compared text for text.
  const EncryptedSecretText text = format_encrypted_secret(encrypt_secret(
      known_key(), known().at("name"), from_hex(known().at("secret")), known_values.iv));
  EXPECT_EQ(text.iv, known().at("iv"));
  EXPECT_EQ(text.ciphertext, known().at("ciphertext"));
  EXPECT_EQ(text.mac, known().at("mac"));
  const EncryptedSecretText check =
      format_encrypted_secret(make_key_check(known_key(), known_check().iv));
  EXPECT_EQ(check.mac, known().at("check_mac"));
  EXPECT_EQ(check.ciphertext, "");
}

TEST(SecretStorage, RoundTripsWithFreshIvs) {
  const Bytes key = from_hex(std::string(64, '7'));
  const EncryptedSecret check = make_key_check(key);
  // Bytes 0 to 7 hold bits 127 to 64 of the IV, so the top bit of byte 8 is bit 63. It is clear in
  // every IV made here, for the key check as well as for secrets.
  EXPECT_EQ(check.iv[8] & 0x80, 0);
  EXPECT_FALSE(failure_of([&] { verify_key_check(key, check); }));
  // Plain ASCII, an empty secret and a three-byte UTF-8 character. The empty one must survive too,
  // although its ciphertext has no bytes.
  for (const std::string secret :
       {std::string("c2VjcmV0"), std::string(), std::string("\xe2\x9c\x93")}) {
    const EncryptedSecret sealed =
        encrypt_secret(key, "m.cross_signing.master", ByteView(secret));
    EXPECT_EQ(sealed.iv[8] & 0x80, 0);
    // Goes through the text form, so encoding and parsing are part of the round trip.
    const EncryptedSecret read = parse_encrypted_secret(format_encrypted_secret(sealed));
    EXPECT_EQ(text_of(decrypt_secret(key, "m.cross_signing.master", read)), secret);
  }
}

TEST(SecretStorage, RefusesWrongKeysNamesAndAlteredData) {
  const Bytes wrong_key = from_hex(std::string(64, '0'));
  EncryptedSecret flipped_ciphertext = known_secret();
  flipped_ciphertext.ciphertext[3] ^= 1;
  EncryptedSecret flipped_mac = known_secret();
  flipped_mac.mac[31] ^= 1;
  EncryptedSecret check_bit_63 = known_check();
  check_bit_63.iv[8] ^= 0x80;  // an IV is used as stored, never cleared
  // The lambdas hold the altered copies by reference and run in the loop below, while those are
  // still alive. A failed key check reports WrongKey, whereas decryption reports BadMac whether
  // the key, the name or the data is wrong.
  const struct {
    const char* name;
    std::function<void()> call;
    ErrorCode code;
  } cases[] = {
      {"wrong key at the key check", [&] { verify_key_check(wrong_key, known_check()); },
       ErrorCode::WrongKey},
      {"key check with another IV", [&] { verify_key_check(known_key(), check_bit_63); },
       ErrorCode::WrongKey},
      {"wrong key",
       [&] { decrypt_secret(wrong_key, known().at("name"), known_secret()); },
       ErrorCode::BadMac},
      {"secret under another name",
       [&] { decrypt_secret(known_key(), "m.cross_signing.master", known_secret()); },
       ErrorCode::BadMac},
      {"flipped ciphertext byte",
       [&] { decrypt_secret(known_key(), known().at("name"), flipped_ciphertext); },
       ErrorCode::BadMac},
      {"flipped MAC byte",
       [&] { decrypt_secret(known_key(), known().at("name"), flipped_mac); },
       ErrorCode::BadMac},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.call), c.code) << c.name;
}

TEST(SecretStorage, PlaintextThatIsNotUtf8IsRefusedAfterTheMac) {
  const Bytes key = from_hex(std::string(64, '7'));
  const std::string not_text = "\xff\xfe";
  // Encryption takes any bytes; UTF-8 is demanded only on reading. BadMessage instead of BadMac
  // shows that the MAC had already matched.
  const EncryptedSecret sealed = encrypt_secret(key, "n", ByteView(not_text));
  EXPECT_EQ(failure_of([&] { decrypt_secret(key, "n", sealed); }), ErrorCode::BadMessage);
}

TEST(SecretStorage, PassphraseParametersAreCheckedBeforeDerivation) {
  const Bytes passphrase = kqs::test::bytes_of("pw");
  // An empty code means the call succeeds. The round limit is inclusive: with a limit of 10, 10
  // rounds pass and 11 do not. 2^40 cut to 32 bits would be 0, so the count must be compared at
  // full width. 257 bits is not a whole number of bytes, and 520 is refused where 512 is allowed.
  const struct {
    std::uint64_t iterations, bits;
    std::uint32_t max_rounds;
    std::optional<ErrorCode> code;
  } cases[] = {
      {0, 256, kDefaultMaxRounds, ErrorCode::BadMessage},
      {10, 0, kDefaultMaxRounds, ErrorCode::BadMessage},
      {10, 257, kDefaultMaxRounds, ErrorCode::BadMessage},
      {10, 520, kDefaultMaxRounds, ErrorCode::BadMessage},
      {std::uint64_t{1} << 40, 256, kDefaultMaxRounds, ErrorCode::TooManyRounds},
      {11, 256, 10, ErrorCode::TooManyRounds},
      {10, 256, 10, std::nullopt},
      {10, 512, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] {
                storage_key_from_passphrase(passphrase, {"salt", c.iterations, c.bits},
                                            c.max_rounds);
              }),
              c.code)
        << c.iterations << " rounds, " << c.bits << " bits";
  }
  // bits / 8 bytes, the first of them those of the default 256 bits.
  const SecretBytes short_key =
      storage_key_from_passphrase(passphrase, {"salt", 10, 128});
  const SecretBytes key = storage_key_from_passphrase(passphrase, {"salt", 10, 256});
  // Stops the test before 16 bytes are read from a key of another size.
  ASSERT_EQ(short_key.size(), 16u);
  EXPECT_EQ(to_hex(ByteView(short_key.data(), 16)), to_hex(ByteView(key.data(), 16)));
}

TEST(SecretStorage, RefusesMalformedMembers) {
  const EncryptedSecretText good = {known().at("iv"), known().at("ciphertext"),
                                    known().at("mac")};
  // Four copies of a good secret, each spoiled in one member, so every refusal has a single cause.
  // A 16-byte IV is 22 characters unpadded, and four more add 3 bytes; a 32-byte MAC needs 43
  // characters, so 42 fall short.
  EncryptedSecretText cases[] = {good, good, good, good};
  cases[0].iv += "AAAA";       // 19 bytes
  cases[1].mac.pop_back();     // 42 characters
  cases[2].ciphertext += "!";  // outside the alphabet
  cases[3].iv = "";            // absent
  for (const auto& text : cases) {
    EXPECT_EQ(failure_of([&] { parse_encrypted_secret(text); }), ErrorCode::BadMessage);
  }
  // Padding is optional on reading: 22 characters take two signs and 43 take one.
  EncryptedSecretText padded = good;
  padded.iv += "==";
  padded.mac += "=";
  EXPECT_EQ(parse_encrypted_secret(padded).mac, known_secret().mac);
}
