// The keyring: which of two sessions with one id is kept, rooms kept apart,
// and the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/matrix/keyring.h"
#include "engine/megolm/outbound_session.h"
#include "engine/megolm/session_key.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;
using namespace kqs::engine::megolm;

namespace {

// Inbound copies of one outbound session, at index 0 and at index 3, in
// the signed (verified) and export (unverified) forms, and a forged export
// that claims the session's id over another ratchet.
struct Sessions {
  // Members are initialised in declaration order, and this order matters: shared_at_0 must read
  // the key while outbound is still at index 0, because the initializer of shared_at_3 then
  // encrypts three times and moves outbound to index 3.
  OutboundGroupSession outbound = OutboundGroupSession::create();
  SecretBytes shared_at_0 = outbound.session_key();
  SecretBytes shared_at_3 = [this] {
    for (int i = 0; i < 3; ++i) outbound.encrypt(ByteView(std::string_view("x")));
    return outbound.session_key();
  }();

  // Only the first and last characters of kind are read: "u3" picks the copy at index 3 and sends
  // it through the export form. "forged" has to be tested first, since its last letter would
  // otherwise select the index 3 copy and its first letter the unverified form.
  InboundGroupSession make(const std::string& kind) const {
    if (kind == "forged") {
      // A random ratchet starts at index 0, so the forged session claims to reach as far back as
      // any real one. A rule that looked only at the lowest index would let it displace v3.
      const SecretBytes key = write_session_export(Ratchet::random(), outbound.session_id());
      return InboundGroupSession::from_session_export(ByteView(key.data(), key.size()));
    }
    const SecretBytes& shared = kind.back() == '0' ? shared_at_0 : shared_at_3;
    InboundGroupSession session =
        InboundGroupSession::from_session_sharing(ByteView(shared.data(), shared.size()));
    if (kind.front() == 'v') return session;
    // The unverified form is exported from the session just built, so it has the same ratchet and
    // index as its verified twin and differs only in lacking the signature.
    const SecretBytes key = session.export_at_first_known_index();
    return InboundGroupSession::from_session_export(ByteView(key.data(), key.size()));
  }
};

KeyringEntry entry(InboundGroupSession session) {
  return KeyringEntry{std::move(session), std::nullopt, std::nullopt};
}

}  // namespace

// Kinds: v = verified (signed sharing form), u = unverified (export form),
// then the first known index; "forged" is another ratchet under the same id.
TEST(Keyring, KeepsTheSessionThatReachesFurthestBackThenTheVerifiedOne) {
  struct Case {
    const char* stored;
    const char* added;
    KeyringAdd outcome;
    std::uint32_t kept_index;
    bool kept_verified;
  };
  // The lower first known index decides before verification does: u0 replaces v3 although it is
  // unverified. Verification breaks a tie, as when v0 replaces u0, and on a full tie the stored
  // entry stays.
  const std::vector<Case> cases = {
      {"v3", "u0", KeyringAdd::Replaced, 0, false},
      {"u0", "v3", KeyringAdd::Kept, 0, false},
      {"u0", "v0", KeyringAdd::Replaced, 0, true},
      {"v0", "u0", KeyringAdd::Kept, 0, true},
      {"v0", "v0", KeyringAdd::Kept, 0, true},
      {"u3", "u3", KeyringAdd::Kept, 3, false},
      // Ratchets that are not one session: the verified one stays.
      {"v3", "forged", KeyringAdd::Conflict, 3, true},
      {"forged", "v3", KeyringAdd::Replaced, 3, true},
      {"u3", "forged", KeyringAdd::Conflict, 3, false},
  };
  const Sessions sessions;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " then " + c.added);
    // A fresh keyring for each case makes the first add report Added; the second add alone is
    // under test.
    Keyring keyring;
    ASSERT_EQ(keyring.add("!room:x", entry(sessions.make(c.stored))), KeyringAdd::Added);
    EXPECT_EQ(keyring.add("!room:x", entry(sessions.make(c.added))), c.outcome);
    // Whatever the outcome, two sessions with one id in one room never become two entries.
    EXPECT_EQ(keyring.size(), 1u);
    const KeyringEntry* kept = keyring.find("!room:x", sessions.outbound.session_id());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->session.first_known_index(), c.kept_index);
    EXPECT_EQ(kept->signing_key_verified(), c.kept_verified);
  }
}

TEST(Keyring, SameRatchetComparesAcrossIndices) {
  const Sessions sessions;
  // The copy at index 0 is the first argument here and the second in the next line, so the result
  // must not depend on which side is further back.
  EXPECT_TRUE(same_ratchet(sessions.make("v0"), sessions.make("u3")));
  EXPECT_TRUE(same_ratchet(sessions.make("v3"), sessions.make("u0")));
  EXPECT_FALSE(same_ratchet(sessions.make("forged"), sessions.make("v3")));
}

TEST(Keyring, RoomsAreKeptApartAndListedInOrder) {
  const Sessions first, second;
  Keyring keyring;
  KeyringEntry with_sender = entry(first.make("v3"));
  Curve25519PublicKey sender;
  sender.bytes.fill(7);
  with_sender.sender_key = sender;
  EXPECT_EQ(keyring.add("!b:x", std::move(with_sender)), KeyringAdd::Added);
  EXPECT_EQ(keyring.add("!a:x", entry(first.make("u0"))), KeyringAdd::Added);
  EXPECT_EQ(keyring.add("!a:x", entry(second.make("v0"))), KeyringAdd::Added);
  // Two session ids give three entries, because the room is part of what identifies an entry: the
  // first session is in both rooms.
  EXPECT_EQ(keyring.size(), 3u);
  EXPECT_EQ(keyring.find("!c:x", first.outbound.session_id()), nullptr);
  EXPECT_EQ(keyring.find("!b:x", second.outbound.session_id()), nullptr);

  const std::vector<KeyringListing> listing = keyring.list();
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0].room_id, "!a:x");
  EXPECT_EQ(listing[1].room_id, "!a:x");
  // Within a room the rows are ordered by session id. The ids are random in each run, so the test
  // compares them with each other and not with fixed positions.
  EXPECT_LT(listing[0].session_id, listing[1].session_id);
  EXPECT_EQ(listing[2].room_id, "!b:x");
  EXPECT_EQ(listing[2].session_id, first.outbound.session_id());
  EXPECT_EQ(listing[2].first_known_index, 3u);
  ASSERT_TRUE(listing[2].sender_key.has_value());
  EXPECT_EQ(*listing[2].sender_key, sender);
  EXPECT_TRUE(listing[2].signing_key_verified);
  // Which of the two !a:x rows holds the first session depends on the random ids, so it is
  // searched for. It must show index 0 and no sender key, untouched by the copy at index 3 in
  // !b:x.
  for (const auto& row : listing) {
    if (row.room_id == "!a:x" && row.session_id == first.outbound.session_id()) {
      EXPECT_EQ(row.first_known_index, 0u);
      EXPECT_FALSE(row.signing_key_verified);
      EXPECT_FALSE(row.sender_key.has_value());
    }
  }
}
