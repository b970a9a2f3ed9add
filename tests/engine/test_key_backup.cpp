// Server-side key backup sessions: one written by an independent
// implementation (vectors/make_recovery_vectors.py), round trips, and the
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "engine/crypto/x25519.h"
#include "engine/encoding/base64.h"
#include "engine/error.h"
#include "engine/recovery/backup.h"
#include "recovery_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;
using kqs::test::failure_of;
using kqs::test::from_hex;
using kqs::test::recovery_case;
using kqs::test::to_hex;

namespace {

// Takes backup sessions from their base64 text to plaintext and back. The helpers supply one fixed
// case: parse_backup_session turns its three texts into binary data, and backup_decrypt opens that
// with the private key. The other tests encrypt to a generated key or damage one part of a good
// session, then compare the error code that failure_of reports. Parsing faults and decryption
// faults are tested apart, since they surface in different calls.
const kqs::test::VectorCase& known() { return recovery_case("ephemeral"); }

BackupKey known_key() { return BackupKey(from_hex(known().at("private")).data()); }

BackupSessionText known_text() {
  return {known().at("ephemeral"), known().at("ciphertext"), known().at("mac")};
}

std::string hex_of(const SecretBytes& bytes) {
  return to_hex(ByteView(bytes.data(), bytes.size()));
}

}  // namespace

TEST(KeyBackup, DecryptsTheKnownSessionAndDerivesItsPublicKey) {
  const BackupKey key = known_key();
  EXPECT_EQ(base64_encode(backup_public_key(key).view(), Base64Output::Unpadded),
            known().at("public"));
  EXPECT_EQ(hex_of(backup_decrypt(parse_backup_session(known_text()), key)),
            known().at("plaintext"));
  // Padded base64, as some writers send it.
  BackupSessionText padded = known_text();
  // The 32-byte key takes 43 characters and the 8-byte tag 11, so one "=" completes the last group
  // of four in each.
  padded.ephemeral += "=";
  padded.mac += "=";
  EXPECT_EQ(hex_of(backup_decrypt(parse_backup_session(padded), key)),
            known().at("plaintext"));
}

TEST(KeyBackup, RoundTripsAndWritesTheTagOfTheEmptyString) {
  const BackupKey key = generate_curve25519_secret();
  // The lengths 2, 16 and 0 cover a partial block, an exact block and no data.
  for (const std::string plaintext :
       {std::string("{}"), std::string(16, 'a'), std::string()}) {
    const BackupSessionData data =
        backup_encrypt(ByteView(plaintext), backup_public_key(key));
    // Padding always adds at least one byte, so a full block gains another: 2 bytes become 16, 16
    // become 32 and 0 become 16.
    EXPECT_EQ(data.ciphertext.size(), plaintext.size() / 16 * 16 + 16);
    const BackupSessionText text = format_backup_session(data);
    EXPECT_EQ(text.ephemeral.size(), 43u);
    EXPECT_EQ(text.mac.size(), 11u);
    // The 64 asks for spare room behind the plaintext. It must show in the capacity checked below,
    // not in the size.
    const SecretBytes read = backup_decrypt(parse_backup_session(text), key, 64);
    EXPECT_EQ(kqs::test::text_of(read), plaintext);
    EXPECT_GE(read.capacity(), plaintext.size() + 64);
  }
  // The tag covers no ciphertext, which other clients rely on: a session
  // whose ciphertext is replaced by another's under the same ephemeral key
  // still passes the tag, and only its padding or contents can tell.
  BackupSessionData data =
      backup_encrypt(ByteView(std::string_view("{}")), backup_public_key(key));
  // "{}" fills a single block, so this flip scrambles all of it on decryption.
  data.ciphertext.back() ^= 1;
  const auto failure = failure_of([&] { backup_decrypt(data, key); });
  // The scrambled block usually fails its padding but may by chance end in a valid one. Only
  // BadMac can be ruled out, so no particular outcome is demanded.
  EXPECT_NE(failure, ErrorCode::BadMac);
}

TEST(KeyBackup, RefusesWithTheErrorOfEachFault) {
  const BackupSessionData good = parse_backup_session(known_text());
  const BackupKey key = known_key();
  BackupSessionData flipped_mac = parse_backup_session(known_text());
  flipped_mac.mac.data()[7] ^= 1;
  BackupSessionData other_ephemeral = parse_backup_session(known_text());
  // Another ephemeral key leads to another shared secret and so to other derived keys, which the
  // stored tag does not match.
  other_ephemeral.ephemeral.data()[0] ^= 1;
  BackupSessionData bad_length = parse_backup_session(known_text());
  // The tag does not depend on the ciphertext, so it still matches here and the length is what
  // gets refused.
  bad_length.ciphertext.pop_back();
  BackupSessionData low_order = parse_backup_session(known_text());
  low_order.ephemeral = Curve25519PublicKey();  // the all-zero point
  const struct {
    const char* name;
    // This is a reference, so the sessions above must outlive the table. The key is held by value
    // because one row generates its own.
    const BackupSessionData& data;
    BackupKey key;
    ErrorCode code;
  } cases[] = {
      {"another backup's key", good, generate_curve25519_secret(), ErrorCode::BadMac},
      {"flipped tag", flipped_mac, known_key(), ErrorCode::BadMac},
      {"altered ephemeral key", other_ephemeral, known_key(), ErrorCode::BadMac},
      {"ciphertext not whole blocks", bad_length, known_key(), ErrorCode::BadPadding},
      {"low-order ephemeral key", low_order, known_key(), ErrorCode::NonContributoryKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { backup_decrypt(c.data, c.key); }), c.code) << c.name;
  }
  // The same session, unaltered and with its own key, must open; otherwise the refusals above
  // would prove little.
  EXPECT_FALSE(failure_of([&] { backup_decrypt(good, key); }));
}

TEST(KeyBackup, RefusesMalformedMembers) {
  const BackupSessionText good = known_text();
  // Each copy gets one fault, so a refusal can be traced to a single member.
  BackupSessionText cases[] = {good, good, good, good, good};
  cases[0].ephemeral.pop_back();          // 42 characters
  cases[1].mac += "AAAA";                 // 11 bytes of tag
  cases[2].mac = good.mac.substr(0, 10);  // 7 bytes
  cases[3].ciphertext += "*";             // outside the alphabet
  cases[4].ciphertext += "AA";            // 813 characters, 1 mod 4
  for (const auto& text : cases) {
    EXPECT_EQ(failure_of([&] { parse_backup_session(text); }), ErrorCode::BadMessage)
        << text.ephemeral << " " << text.mac;
  }
}

TEST(KeyBackup, EncryptingForALowOrderKeyIsRefused) {
  // The plaintext is empty, which the round trip above accepts, so the key is the only thing left
  // to refuse.
  EXPECT_EQ(failure_of([] { backup_encrypt(ByteView(), Curve25519PublicKey()); }),
            ErrorCode::NonContributoryKey);
}
