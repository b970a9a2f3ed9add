// The keyring's pickle record: every entry comes back with its origin and
// its whole session, a selection writes only what it selects, and a record
// that was altered, or names one session twice, is unreadable.
#include <gtest/gtest.h>

#include <string>

#include "engine/matrix/keyring.h"
#include "engine/megolm/message.h"
#include "engine/megolm/outbound_session.h"
#include "pickle/keyring_record.h"
#include "pickle_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;
using namespace kqs::engine::megolm;
using kqs::test::padded_record;
using kqs::test::record_text;
using kqs::test::replace_once;

namespace {

// The key is taken at the outbound session's current index, which becomes the first known index of
// the copy. The signed sharing form makes it verified, which is why both entries are expected to
// read back as verified.
InboundGroupSession inbound_of(const OutboundGroupSession& outbound) {
  const SecretBytes key = outbound.session_key();
  return InboundGroupSession::from_session_sharing(ByteView(key.data(), key.size()));
}

Curve25519PublicKey filled_key(std::uint8_t value) {
  Curve25519PublicKey key;
  key.bytes.fill(value);
  return key;
}

struct TwoRooms {
  OutboundGroupSession first = OutboundGroupSession::create();
  OutboundGroupSession second = OutboundGroupSession::create();
  Keyring keyring;
  TwoRooms() {
    // One encryption moves this session to index 1 before its inbound copy is made, so the two
    // entries have different first known indices and a record that lost the index would be
    // noticed.
    second.encrypt(ByteView(std::string_view("advance")));
    // This entry fills the optional origin members with distinct values, 7 for the sender and 8
    // and 9 for the chain, so that a swap or a reordering shows. The room id has a space and
    // quotes that must survive the text form.
    keyring.add("!a:x \"quoted\"", KeyringEntry{inbound_of(first), filled_key(7), std::nullopt,
                                                {filled_key(8), filled_key(9)}, true});
    // The opposite case: no sender key, an empty forwarding chain and an unset shared-history
    // flag.
    keyring.add("!b:x", KeyringEntry{inbound_of(second), std::nullopt, std::nullopt});
  }
};

}  // namespace

TEST(KeyringRecord, EveryEntryComesBackWhole) {
  TwoRooms rooms;
  const SecretBytes record = kqs::pickle::write_keyring_record(rooms.keyring);
  auto read = kqs::pickle::read_keyring_record(padded_record(record_text(record)));
  ASSERT_TRUE(read.has_value());
  const auto before = rooms.keyring.list();
  const auto after = read->list();
  ASSERT_EQ(after.size(), 2u);
  // Rows are compared by position, which works because list() gives a fixed order by room and then
  // session id.
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].room_id, before[i].room_id);
    EXPECT_EQ(after[i].session_id, before[i].session_id);
    EXPECT_EQ(after[i].first_known_index, before[i].first_known_index);
    EXPECT_EQ(after[i].sender_key, before[i].sender_key);
    EXPECT_TRUE(after[i].signing_key_verified);
  }
  const KeyringEntry* forwarded = read->find("!a:x \"quoted\"", rooms.first.session_id());
  ASSERT_NE(forwarded, nullptr);
  ASSERT_EQ(forwarded->forwarding_chain.size(), 2u);
  EXPECT_EQ(forwarded->forwarding_chain[0], filled_key(8));
  EXPECT_EQ(forwarded->forwarding_chain[1], filled_key(9));
  EXPECT_TRUE(forwarded->shared_history);
  EXPECT_FALSE(read->find("!b:x", rooms.second.session_id())->shared_history);
  // The restored session decrypts what the original does.
  const Bytes message = rooms.second.encrypt(ByteView(std::string_view("hello")));
  KeyringEntry* entry = read->find("!b:x", rooms.second.session_id());
  ASSERT_NE(entry, nullptr);
  // The keyring is written once more after this decryption, so decrypting must leave no trace in
  // the record.
  EXPECT_EQ(record_text(entry->session.decrypt(parse_message(ByteView(message))).plaintext),
            "hello");
  // Writing the read keyring gives the same record.
  EXPECT_EQ(record_text(kqs::pickle::write_keyring_record(*read)), record_text(record));
}

TEST(KeyringRecord, RecordsWithoutOriginMembersStillRead) {
  // The first version of the record had no forwarding chain and no
  // shared-history flag; its sessions read with an empty chain, unset flag.
  TwoRooms rooms;
  std::string text = record_text(kqs::pickle::write_keyring_record(rooms.keyring));
  text = replace_once(text, "\"version\":2", "\"version\":1");
  for (const char* member : {"\"forwarding_chain\":[", "\"shared_history\":"}) {
    // Each pass cuts one member together with the comma after it, up to the quote that opens the
    // next member. In "shared_history":true,"x" the comma is at offset 21 and 22 characters go.
    // The number lists of a chain have commas but none followed by a quote, so they are removed
    // whole. The member must have another one after it.
    for (std::size_t at; (at = text.find(member)) != std::string::npos;) {
      const std::size_t end = text.find(",\"", at + 1);
      text.erase(at, end + 1 - at);
    }
  }
  // If the loop had removed nothing, the version 1 read below would prove nothing about absent
  // members.
  ASSERT_EQ(text.find("forwarding_chain"), std::string::npos);
  auto read = kqs::pickle::read_keyring_record(padded_record(text));
  ASSERT_TRUE(read.has_value());
  const KeyringEntry* entry = read->find("!a:x \"quoted\"", rooms.first.session_id());
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->forwarding_chain.empty());
  EXPECT_FALSE(entry->shared_history);
  // A version 2 record must carry them.
  const std::string newer = replace_once(text, "\"version\":1", "\"version\":2");
  EXPECT_FALSE(kqs::pickle::read_keyring_record(padded_record(newer)).has_value());
}

TEST(KeyringRecord, ASelectionWritesOnlyItsEntries) {
  TwoRooms rooms;
  const auto id = rooms.second.session_id();
  const SecretBytes record = kqs::pickle::write_keyring_record(
      rooms.keyring, [&](std::string_view room, const Ed25519PublicKey& session) {
        // Both the room and the session id are compared, since an id alone does not identify an
        // entry across rooms.
        return room == "!b:x" && session == id;
      });
  auto read = kqs::pickle::read_keyring_record(padded_record(record_text(record)));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_NE(read->find("!b:x", id), nullptr);
}

TEST(KeyringRecord, AlteredRecordsAreUnreadable) {
  TwoRooms rooms;
  const std::string text = record_text(kqs::pickle::write_keyring_record(rooms.keyring));
  // The match starts at the brace closing the first entry, so adding 2 lands on the opening brace
  // of the second. The substring runs to the end of the text and still has the closing ]}, which
  // is cut off before the copy is inserted: {A},{B}]} becomes {A},{B},{B}]}.
  const std::string second_entry = text.substr(text.find("},{\"room_id\"") + 2);
  const std::string duplicated =
      replace_once(text, "]}", "," + second_entry.substr(0, second_entry.size() - 2) + "]}");
  // Each case changes one detail of a record that otherwise reads: a version not known, a key of
  // one byte, a number where a boolean belongs, a renamed member, 256 as a byte, a repeated entry,
  // text after the end. The patterns rely on the two rooms differing: only !a:x has a chain, only
  // !b:x a null sender key.
  const std::string cases[] = {
      replace_once(text, "\"version\":2", "\"version\":3"),
      replace_once(text, "\"forwarding_chain\":[[", "\"forwarding_chain\":[[1],["),
      replace_once(text, "\"shared_history\":true", "\"shared_history\":1"),
      replace_once(text, "\"sessions\"", "\"session\""),
      replace_once(text, "\"room_id\":[", "\"room_id\":[256,"),
      replace_once(text, "\"sender_key\":null", "\"sender_key\":[1]"),
      replace_once(text, "\"signing_key_verified\":true", "\"signing_key_verified\":1"),
      duplicated,
      text + " x",
  };
  for (const std::string& altered : cases) {
    EXPECT_FALSE(kqs::pickle::read_keyring_record(padded_record(altered)).has_value()) << altered;
  }
}
