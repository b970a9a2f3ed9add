// The account record: exact writing, and the reading rules (member order,
// unknown members, duplicates, types, lengths, ranges, aliases, defaults).
#include <gtest/gtest.h>

#include <string>

#include "pickle/account_record.h"
#include "pickle/envelope.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using namespace kqs::pickle;

namespace {

// A record as the reader gets it from the envelope: with spare capacity.
SecretBytes padded_record(const std::string& text) {
  // The buffer is made kRecordPadding bytes longer than the text and then truncated, which
  // shortens the size but leaves the room behind the text allocated, as in a record from
  // decode_pickle_envelope. An empty text works too and gives a record of size 0.
  SecretBytes bytes(text.size() + kRecordPadding);
  std::memcpy(bytes.data(), text.data(), text.size());
  bytes.truncate(text.size());
  return bytes;
}

std::string text_of(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The value is not limited to a byte, so byte_array(32, 256) gives well-formed JSON whose numbers
// are out of range. For n = 3 the result is [1,1,1]; the comma goes before every element but the
// first.
std::string byte_array(std::size_t n, int value = 1) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

const std::string k32 = byte_array(32);

// A minimal readable record; cases below replace one piece of it.
std::string record(const std::string& signing = "{\"Normal\":" + k32 + "}",
                   const std::string& otks = "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
                   const std::string& fallback =
                       "{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}",
                   const std::string& extra = "") {
  // The pieces are joined without a check, so a case can pass broken JSON. `extra` goes right
  // after the fallback keys and must bring its own leading comma. The members stand in the
  // writer's order without white space, so a record read from here can be compared with its
  // rewritten text.
  return "{\"signing_key\":" + signing + ",\"diffie_hellman_key\":" + k32 +
         ",\"one_time_keys\":" + otks + ",\"fallback_keys\":" + fallback + extra + "}";
}

std::optional<Account> read(const std::string& text) {
  return read_account_record(padded_record(text));
}

}  // namespace

TEST(AccountRecord, NewAccountIsWrittenCompactlyInMemberOrder) {
  const Account account = Account::create();
  const std::string text = text_of(write_account_record(account));
  const std::string prefix = "{\"signing_key\":{\"Normal\":[";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  // The counter is 0, the maps are empty and both fallback keys are written as null rather than
  // left out, although the reader accepts their absence.
  const std::string suffix =
      ",\"one_time_keys\":{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}},"
      "\"fallback_keys\":{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}}";
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_EQ(text.find(' '), std::string::npos);

  auto restored = read(text);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->ed25519_key(), account.ed25519_key());
  EXPECT_EQ(restored->curve25519_key(), account.curve25519_key());
  // The public keys above are derived values; equal text after a second write also shows that the
  // stored secrets came back byte for byte.
  EXPECT_EQ(text_of(write_account_record(*restored)), text);
}

TEST(AccountRecord, KeysAndFallbackStateRoundTrip) {
  Account account = Account::create();
  // Identifiers 0 to 10 are used here, because it takes a two-digit one to tell numeric order from
  // text order, which would put "10" before "9".
  account.one_time_keys().generate(11);
  account.fallback_keys().generate();
  // Publishing takes 0 to 10 out of public_keys while their private keys stay, and marks fallback
  // key 0 as published. It has to come before the next two calls: then 11 and 12 are the only
  // unpublished one-time keys, and the second fallback key pushes key 0, already published, into
  // previous_fallback_key.
  account.mark_keys_as_published();
  account.one_time_keys().generate(2);
  account.fallback_keys().generate();
  const std::string text = text_of(write_account_record(account));
  // Identifiers in numeric order: 9 before 10.
  EXPECT_LT(text.find("\"9\":"), text.find("\"10\":"));
  EXPECT_NE(text.find("\"public_keys\":{\"11\":"), std::string::npos);
  EXPECT_NE(text.find("\"previous_fallback_key\":{\"key_id\":0,\"key\":["), std::string::npos);
  EXPECT_NE(text.find("\"published\":true}"), std::string::npos);

  auto restored = read(text);
  ASSERT_TRUE(restored);
  EXPECT_EQ(text_of(write_account_record(*restored)), text);
  // Restored keys are found by their public keys (computed lazily).
  const auto first_public = account.one_time_keys().public_keys().begin();
  // The key looked up is the first unpublished one, identifier 11, and the restored account must
  // give that same identifier for it.
  EXPECT_EQ(restored->one_time_keys().find(first_public->second),
            std::optional<std::uint64_t>(first_public->first));
}

TEST(AccountRecord, ExpandedSigningKeyIsKeptAsRead) {
  std::string expanded = "[";
  // Values run from 200 to 249 and start again at i = 50, so all fit a byte.
  for (int i = 0; i < 64; ++i) expanded += (i ? "," : "") + std::to_string(200 + i % 50);
  expanded += "]";
  const std::string text = record("{\"Expanded\":" + expanded + "}");
  auto account = read(text);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->signing_key().form(), Ed25519KeyPair::Form::Expanded);
  // Equal text needs more than the signing key: the Diffie-Hellman key of 32 bytes of 1 must also
  // be written as read. Clamping it on the way, as X25519 does before use, would turn its first
  // byte from 1 into 0.
  EXPECT_EQ(text_of(write_account_record(*account)), text);
}

TEST(AccountRecord, ReadingRules) {
  // The counter may be ahead of the stored identifiers: it is 3 while only key 1 is present.
  const std::string otk_ok = "{\"next_key_id\":3,\"public_keys\":{\"1\":" + k32 +
                             "},\"private_keys\":{\"1\":" + k32 + "}}";
  struct Case { std::string text; bool readable; const char* why; };
  // Rows mostly change one piece of the minimal record, so a wrong result points at one rule.
  // Repeats are treated in two ways: an identifier twice inside a key map is read and the later
  // value wins, while a member given twice refuses the record, and key_id beside next_key_id
  // counts as such a repeat. Counters stop at the 64-bit limit: 18446744073709551615 reads, one
  // more is refused and does not wrap to 0. Unknown members are skipped but still parsed, so bad
  // JSON, a bad escape or 100 nested arrays inside one refuse the whole record.
  const Case cases[] = {
      {record(), true, "minimal"},
      {"  \n" + record() + "\t ", true, "white space around the document"},
      {record() + "x", false, "trailing garbage"},
      {record() + "{}", false, "a second document"},
      {record("{\"Normal\":" + k32 + "}", otk_ok), true, "one-time keys"},
      {record("{\"Normal\":" + k32 + "}",
              "{\"key_id\":3,\"public_keys\":{},\"private_keys\":{}}"), true, "key_id alias"},
      {record("{\"Normal\":" + k32 + "}",
              "{\"key_id\":3,\"next_key_id\":3,\"public_keys\":{},\"private_keys\":{}}"), false,
       "both names of the counter"},
      {record("{\"Normal\":" + k32 + "}", "{\"public_keys\":{},\"private_keys\":{}}"), false,
       "counter missing"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":1,\"public_keys\":{\"1\":" + k32 +
              ",\"1\":" + k32 + "},\"private_keys\":{}}"), true, "an id twice: later wins"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":1,\"public_keys\":{\"x\":" + k32 +
              "},\"private_keys\":{}}"), false, "id that is not decimal"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":1,\"public_keys\":{\"-1\":" + k32 +
              "},\"private_keys\":{}}"), false, "negative id"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":1,\"public_keys\":{\"18446744073709551616\":" +
              k32 + "},\"private_keys\":{}}"), false, "id above 2^64 - 1"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":18446744073709551615,"
              "\"public_keys\":{},\"private_keys\":{}}"), true, "largest counter"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":18446744073709551616,"
              "\"public_keys\":{},\"private_keys\":{}}"), false, "counter above 2^64 - 1"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":-1,\"public_keys\":{},\"private_keys\":{}}"),
       false, "negative counter"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":1.5,\"public_keys\":{},\"private_keys\":{}}"),
       false, "fractional counter"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":\"1\",\"public_keys\":{},\"private_keys\":{}}"),
       false, "counter as text"},
      {record("{\"Normal\":" + byte_array(31) + "}"), false, "31-byte seed"},
      {record("{\"Normal\":" + byte_array(32, 256) + "}"), false, "byte above 255"},
      {record("{\"Normal\":" + byte_array(64) + "}"), false, "64 bytes as Normal"},
      {record("{\"Expanded\":" + byte_array(32) + "}"), false, "32 bytes as Expanded"},
      {record("{\"Seed\":" + k32 + "}"), false, "unknown form"},
      {record("{\"Normal\":" + k32 + ",\"x\":1}"), false, "second member in a form object"},
      {record("{}"), false, "empty form object"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":0}"), true, "fallback keys default to null"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"fallback_key\":null}"), false, "fallback counter missing"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":1,\"fallback_key\":{\"key_id\":0,\"key\":" + k32 + ",\"published\":1}}"),
       false, "published not a boolean"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":1,\"fallback_key\":{\"key_id\":0,\"key\":" + k32 + ",\"published\":true}}"),
       true, "a current fallback key"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}",
              ",\"extra\":{\"deep\":[1,2,{\"x\":null}],\"s\":\"\\u00e9\"}"), true,
       "unknown member skipped"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}",
              ",\"extra\":[1,2,}"), false, "unknown member that is not JSON"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}",
              ",\"extra\":\"\\q\""), false, "unknown member with a bad escape"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}",
              ",\"extra\":" + std::string(100, '[') + std::string(100, ']')), false,
       "nesting too deep"},
      {record("{\"Normal\":" + k32 + "}", "{\"next_key_id\":0,\"public_keys\":{},\"private_keys\":{}}",
              "{\"key_id\":0,\"fallback_key\":null,\"previous_fallback_key\":null}",
              ",\"diffie_hellman_key\":" + k32), false, "member given twice"},
      {"{\"fallback_keys\":{\"previous_fallback_key\":null,\"key_id\":0},\"one_time_keys\":"
       "{\"private_keys\":{},\"public_keys\":{},\"next_key_id\":0},\"diffie_hellman_key\":" + k32 +
       ",\"signing_key\":{\"Normal\":" + k32 + "}}", true, "members in another order"},
      {"[]", false, "not an object"},
      {"", false, "empty"},
  };
  for (const Case& c : cases) {
    // EXPECT does not stop the loop, so one run reports all failing rows, each with its reason.
    EXPECT_EQ(read(c.text).has_value(), c.readable) << c.why;
  }
}
