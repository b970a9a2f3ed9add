// The Olm session record: exact writing, sessions that go on exactly as
// before after a round trip, and the reading rules (the sending ratchet's
// forms, step counts, list limits, defaults).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "olm_test_support.h"
#include "pickle/olm_session_record.h"
#include "pickle_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using namespace kqs::pickle;
using kqs::test::byte_array;
using kqs::test::bytes_of_text;
using kqs::test::Conversation;
using kqs::test::dump_state;
using kqs::test::normal_of;
using kqs::test::padded_record;
using kqs::test::record_text;
using kqs::test::replace_once;
using kqs::test::text_of;

namespace {

// Gives an empty optional when the reader refuses the text, so the case table can test has_value()
// alone.
std::optional<Session> read(const std::string& text) {
  return read_olm_session_record(padded_record(text));
}

// Takes the session through the whole path: write, text, padding, read. It throws rather than
// asserts because gtest's fatal assertions return from the function without a value and so do not
// compile in one that returns a Session. The exception still fails the running test.
Session round_trip(const Session& session) {
  auto restored = read_olm_session_record(
      padded_record(record_text(write_olm_session_record(session))));
  if (!restored) throw std::runtime_error("a written record does not read");
  return std::move(*restored);
}

// A fixed key pair for the ratchet step of an inactive session's next
// message, so that two sessions in the same state send the same bytes.
Curve25519KeyPair fixed_ratchet_key() {
  // The secret's bytes are 0, 7, 14 and so on, up to 7 * 31 = 217, so none wraps. Both sessions
  // are given this function as the source of their new ratchet key. With a random key each, their
  // messages would differ even from equal states.
  Curve25519SecretKey secret;
  for (std::size_t i = 0; i < secret.size(); ++i)
    secret[i] = static_cast<std::uint8_t>(7 * i);
  return Curve25519KeyPair::from_secret(std::move(secret));
}

// A key as it stands in the record: an array of 32 numbers, not a base64 string. The same text
// serves for all keys in these records, so an edit that means one key has to include the member
// name in its search text.
const std::string k32 = byte_array(32);
// The only "index":0 in an active ratchet, which lets the index cases below replace it by that
// text alone.
const std::string kChainKey = "{\"key\":" + k32 + ",\"index\":0}";
// All three session keys are equal here, which the reader accepts; the cases look at the form of
// the record, not at how its keys relate.
const std::string kKeys = "{\"identity_key\":" + k32 + ",\"base_key\":" + k32 +
                          ",\"one_time_key\":" + k32 + "}";
// Members stand in the order the writer uses, with the null parent key spelled out, because one
// test compares written text with this string exactly. An edit to the order here breaks that
// comparison.
const std::string kActive =
    "{\"type\":\"active\",\"parent_ratchet_key\":null,"
    "\"ratchet_count\":{\"Known\":0},\"active_ratchet\":{\"root_key\":" +
    k32 + ",\"ratchet_key\":" + k32 + "},\"symmetric_key_ratchet\":" + kChainKey + "}";
// The root key sits in an object of its own here, while the active form has it as a bare array
// under "active_ratchet". A case below removes the wrapping and expects a refusal.
const std::string kInactive = "{\"type\":\"inactive\",\"root_key\":{\"key\":" + k32 +
                              "},\"ratchet_key\":" + k32 +
                              ",\"ratchet_count\":{\"Known\":2}}";

// The entries get indices 0 to n - 1: skipped_keys(2) holds 0 and 1, and skipped_keys(0) is
// {"inner":[]}, the empty list that a chain must still carry.
std::string skipped_keys(int n) {
  std::string out = "{\"inner\":[";
  for (int i = 0; i < n; ++i) {
    // The comma goes before every entry but the first, so no count of entries leaves a trailing
    // comma, which would make the text invalid JSON and a refusal meaningless.
    out += (i ? "," : "") + std::string("{\"key\":") + k32 +
           ",\"index\":" + std::to_string(i) + "}";
  }
  return out + "]}";
}

// Both parameters are pasted in as they are. The count brings its own leading comma, so passing ""
// drops the member and leaves valid JSON. The chain's index stays 3 even with 40 skipped keys of
// indices up to 39, and such a record is expected to read: the two are not checked against each
// other.
std::string chain(const std::string& skipped = skipped_keys(0),
                  const std::string& count = ",\"ratchet_count\":{\"Known\":1}") {
  return "{\"ratchet_key\":" + k32 + ",\"hkdf_ratchet\":{\"key\":" + k32 +
         ",\"index\":3},\"skipped_message_keys\":" + skipped + count + "}";
}

// The n chains are copies with the same ratchet key. Five of them are expected to read, so the
// refusal of six comes from the list's limit and not from the repetition.
std::string chains(int n, const std::string& one = chain()) {
  std::string out = "{\"inner\":[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + one;
  return out + "]}";
}

// The tail is placed inside the outer object, just before its closing brace, and brings its own
// comma. With "" the record has no config, and with a second "receiving_chains" it has a duplicate
// member. The defaults give a record that reads.
std::string record(const std::string& sending = kActive,
                   const std::string& receiving = chains(1),
                   const std::string& tail = ",\"config\":{\"version\":\"V1\"}") {
  return "{\"session_keys\":" + kKeys + ",\"sending_ratchet\":" + sending +
         ",\"receiving_chains\":" + receiving + tail + "}";
}

}  // namespace

TEST(OlmSessionRecord, NewOutboundSessionIsWrittenInMemberOrder) {
  const Conversation c = Conversation::start();
  // Bob's one public key is passed for both of his keys. He decrypts nothing in this test, so no
  // one-time key of his is needed.
  Session fresh =
      Session::create_outbound(c.alice, c.bob.curve25519_key(), c.bob.curve25519_key());
  const std::string text = record_text(write_olm_session_record(fresh));
  const std::string head = "{\"session_keys\":{\"identity_key\":[";
  // Only the fixed text around the keys can be compared, since the test does not know the key
  // bytes in advance.
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(
      text.find("]},\"sending_ratchet\":{\"type\":\"active\",\"parent_ratchet_key\":null,"
                "\"ratchet_count\":{\"Known\":0},\"active_ratchet\":{\"root_key\":["),
      std::string::npos);
  // Index 0 and the empty chain list follow from the session's age: it has encrypted nothing and
  // received nothing yet.
  const std::string tail =
      ",\"index\":0}},\"receiving_chains\":{\"inner\":[]},"
      "\"config\":{\"version\":\"V1\"}}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The writer puts no space or line break between members, which exact comparisons of written
  // text rely on.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);

  Session restored = round_trip(fresh);
  EXPECT_EQ(dump_state(restored.state()), dump_state(fresh.state()));
  // Writing what was read gives the same text again, so saving and loading repeatedly does not
  // alter a record.
  EXPECT_EQ(record_text(write_olm_session_record(restored)), text);
  // Still a pre-key message, and the same bytes as the live session's.
  const OlmMessage next = restored.encrypt(bytes_of_text("hi"));
  EXPECT_EQ(next.type, MessageType::PreKey);
  // Equal bytes need both chains at the same index. Each session encrypts exactly once here; one
  // more call on either side would move its chain on and make the messages differ.
  EXPECT_EQ(next.bytes, fresh.encrypt(bytes_of_text("hi")).bytes);
}

TEST(OlmSessionRecord, FullChainsAndSkippedKeysSurviveWithIdenticalBehaviour) {
  Conversation c = Conversation::start();
  // Six turns, each with 42 messages of which Bob reads only the last: his
  // five chains (the sixth dropped the oldest) each keep 40 skipped keys.
  std::vector<NormalMessage> held;
  // Six turns are one more than the five chains Bob may keep, so the loop also makes him drop one:
  // turn 0 goes and turns 1 to 5 stay.
  for (int turn = 0; turn < 6; ++turn) {
    std::vector<NormalMessage> sent;
    for (int i = 0; i < 42; ++i)
      sent.push_back(normal_of(c.alice_session.encrypt(
          bytes_of_text("turn " + std::to_string(turn) + " #" + std::to_string(i)))));
    // Reading #41 first passes over #0 to #40, which is 41 messages for a limit of 40 keys. The
    // list is therefore filled to its limit in a single step.
    c.bob_session.decrypt(sent.back());
    // Message #5 is never read inside the loop. Its key is recent enough to be among the 40 kept,
    // so it opens later for as long as its chain exists.
    held.push_back(sent[5]);
    // Alice has to read a reply before her next turn, because that is what makes her step the
    // ratchet and start a new chain. Without it all turns would share one chain and Bob's list
    // would not fill.
    c.alice_session.decrypt(normal_of(c.bob_session.encrypt(bytes_of_text("ack"))));
  }
  const SessionState& state = c.bob_session.state();
  // These are fatal checks: unless both lists are at their limits, the round trip below would not
  // cover the largest record the reader must accept.
  ASSERT_EQ(state.receiving_chains.size(), kMaxReceivingChains);
  for (const ReceivingChain& chain : state.receiving_chains) {
    ASSERT_EQ(chain.skipped_message_keys.size(), kMaxSkippedMessageKeys);
  }
  // One more message from Alice leaves Bob's sending ratchet inactive.
  c.bob_session.decrypt(normal_of(c.alice_session.encrypt(bytes_of_text("last"))));

  // The pair covers both forms of the sending ratchet: Alice has just sent, so hers is active,
  // while Bob has just read a message on a new ratchet key, so his is inactive. The loop encrypts
  // with the live sessions too, and so moves them on; Bob's copy for the later checks is made
  // afterwards.
  for (Session* live : {&c.alice_session, &c.bob_session}) {
    Session restored = round_trip(*live);
    ASSERT_EQ(dump_state(restored.state()), dump_state(live->state()));
    EXPECT_EQ(record_text(write_olm_session_record(restored)),
              record_text(write_olm_session_record(*live)));
    // The same next message, whether it steps the ratchet or not.
    EXPECT_EQ(restored.encrypt(bytes_of_text("x"), fixed_ratchet_key).bytes,
              live->encrypt(bytes_of_text("x"), fixed_ratchet_key).bytes);
  }
  // Bob's restored session opens the held-back messages of the four chains
  // he still has, and fails the two older ones, exactly as the live one does.
  Session bob = round_trip(c.bob_session);
  int opened = 0;
  for (const NormalMessage& message : held) {
    // Each string ends up holding either the plaintext or "error" with the code, so one comparison
    // covers both outcomes and also demands the same error code from both sessions.
    std::string live_result, restored_result;
    try {
      live_result = text_of(c.bob_session.decrypt(message));
    } catch (const Error& e) {
      live_result = "error " + std::to_string(static_cast<int>(e.code()));
    }
    try {
      restored_result = text_of(bob.decrypt(message));
    } catch (const Error& e) {
      restored_result = "error " + std::to_string(static_cast<int>(e.code()));
    }
    EXPECT_EQ(restored_result, live_result);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // It adds 1 for an opened message and 0 for an "error" text.
    opened += restored_result.rfind("turn ", 0) == 0;
  }
  // After the six turns Bob held the chains of turns 1 to 5. The "last" message opened another and
  // pushed out turn 1, which leaves turns 2, 3, 4 and 5.
  EXPECT_EQ(opened, 4);
  // Opening a held message uses up its stored key, and a failure must leave no trace. Equal dumps
  // show that both sessions changed in the same way over all six attempts.
  EXPECT_EQ(dump_state(bob.state()), dump_state(c.bob_session.state()));
}

TEST(OlmSessionRecord, MissingOptionalMembersTakeTheirDefaults) {
  // No counts, no parent key, no config: read as unknown, null and version
  // 1, and written back in full, "type" first.
  const std::string bare_active =
      "{\"active_ratchet\":{\"root_key\":" + k32 + ",\"ratchet_key\":" + k32 +
      "},\"symmetric_key_ratchet\":" + kChainKey + ",\"type\":\"active\"}";
  // The empty strings leave out the chain's count and the config; the sending ratchet lacks its
  // count and parent key as well.
  auto session = read(record(bare_active, chains(1, chain(skipped_keys(0), "")), ""));
  ASSERT_TRUE(session);
  // A missing count must come back as Unknown and not as Known 0, since zero would claim a number
  // of steps that the record does not give.
  EXPECT_EQ(
      record_text(write_olm_session_record(*session)),
      record(replace_once(kActive, "{\"Known\":0}", "{\"Unknown\":null}"),
             chains(1, chain(skipped_keys(0), ",\"ratchet_count\":{\"Unknown\":null}"))));

  // "type" last in an inactive ratchet reads as if it were first.
  const std::string inactive_type_last =
      "{\"root_key\":{\"key\":" + k32 + "},\"ratchet_key\":" + k32 +
      ",\"ratchet_count\":{\"Known\":2},\"type\":\"inactive\"}";
  // The other members arrive before the reader knows which form they belong to, so it cannot judge
  // them until the whole object has been seen.
  auto inactive = read(record(inactive_type_last));
  ASSERT_TRUE(inactive);
  EXPECT_EQ(record_text(write_olm_session_record(*inactive)), record(kInactive));
}

TEST(OlmSessionRecord, ReadingRules) {
  // One record text, whether it must read, and the label printed when the result is otherwise.
  struct Case {
    std::string text;
    bool readable;
    const char* why;
  };
  // The first two records are unaltered and must read; the others change one place or one list
  // length, so that a refusal can be traced to that change. Limits are tested from both sides,
  // such as 40 and 41 skipped keys, or 18446744073709551615, the largest 64-bit count, and the
  // number after it. New cases should keep to a single change.
  const Case cases[] = {
      {record(), true, "active"},
      {record(kInactive), true, "inactive"},
      {record(kActive, chains(0)), true, "no receiving chains"},
      {record(kActive, chains(5)), true, "five chains"},
      {record(kActive, chains(6)), false, "six chains"},
      {record(kActive, chains(1, chain(skipped_keys(40)))), true, "40 skipped keys"},
      {record(kActive, chains(1, chain(skipped_keys(41)))), false, "41 skipped keys"},
      {record(kActive, chains(1), ""), true, "no config"},
      {record(kActive, chains(1), ",\"config\":{\"version\":\"V2\"}"), false,
       "version V2"},
      {record(kActive, chains(1), ",\"config\":{}"), false, "config without version"},
      {record(kActive, chains(1), ",\"config\":{\"version\":\"V1\",\"x\":1}"), true,
       "unknown member in config"},
      {record(kActive, chains(1), ",\"extra\":{\"a\":[1,{}]}"), true,
       "unknown top-level member"},
      {record(kActive, chains(1), ",\"receiving_chains\":{\"inner\":[]}"), false,
       "member given twice"},
      {record(kActive, chains(1), "x"), false, "trailing garbage"},
      {replace_once(record(), "\"one_time_key\":" + k32, "\"x\":1"), false,
       "session key missing"},
      {replace_once(record(), "\"base_key\":" + k32, "\"base_key\":" + byte_array(31)),
       false, "31-byte key"},
      // The sending ratchet's form.
      {record(replace_once(kActive, "\"type\":\"active\",", "")), false, "type missing"},
      {record(replace_once(kActive, "\"active\"", "\"passive\"")), false, "unknown type"},
      {record(replace_once(kActive, "\"active\"", "1")), false, "type not text"},
      {record(replace_once(kActive, "{\"type\":\"active\",",
                           "{\"type\":\"active\",\"type\":\"active\",")),
       false, "type twice"},
      {record(replace_once(kActive, "\"type\":\"active\"", "\"type\":\"inactive\"")),
       false, "active members under the inactive type"},
      {record(replace_once(
           kActive,
           ",\"active_ratchet\":{\"root_key\":" + k32 + ",\"ratchet_key\":" + k32 + "}",
           "")),
       false, "active without active_ratchet"},
      {record(replace_once(kActive, "\"parent_ratchet_key\":null,", "")), true,
       "active without parent_ratchet_key"},
      {record(replace_once(kActive, "null", k32)), true, "parent ratchet key given"},
      {record(replace_once(kActive, "null", "[]")), false, "parent ratchet key empty"},
      {record(replace_once(kInactive, "{\"key\":" + k32 + "}", k32)), false,
       "inactive root key not in its object"},
      {record(replace_once(kInactive, "\"ratchet_key\":" + k32 + ",", "")), false,
       "inactive without ratchet_key"},
      {record(replace_once(kInactive, "\"type\":\"inactive\",", "")), false,
       "inactive without type"},
      // Step counts: exactly one of the two forms.
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Unknown\":null}")), true,
       "Unknown"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":18446744073709551615}")),
       true, "largest count"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":18446744073709551616}")),
       false, "count above 2^64 - 1"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":-1}")), false,
       "negative count"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":1.5}")), false,
       "fractional count"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":null}")), false,
       "Known null"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Unknown\":0}")), false,
       "Unknown 0"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":0,\"Unknown\":null}")),
       false, "both forms"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"Known\":0,\"x\":1}")), false,
       "a second member in a count"},
      {record(replace_once(kActive, "{\"Known\":0}", "{}")), false, "empty count"},
      {record(replace_once(kActive, "{\"Known\":0}", "{\"known\":0}")), false,
       "lower-case form"},
      {record(replace_once(kActive, "{\"Known\":0}", "0")), false, "count as a number"},
      // Chain keys and indices.
      {record(replace_once(kActive, "\"index\":0", "\"index\":18446744073709551615")),
       true, "largest index"},
      {record(replace_once(kActive, "\"index\":0", "\"index\":-1")), false,
       "negative index"},
      {record(replace_once(kActive, "\"index\":0", "\"index\":2.0")), false,
       "fractional index"},
      {record(replace_once(kActive, "\"index\":0", "\"index\":\"0\"")), false,
       "index as text"},
      {record(
           kActive,
           chains(1, replace_once(chain(), ",\"skipped_message_keys\":" + skipped_keys(0),
                                  ""))),
       false, "chain without skipped keys"},
      {record(kActive, chains(1, replace_once(chain(), "\"hkdf_ratchet\"", "\"hkdf\""))),
       false, "chain without hkdf_ratchet"},
      {record(kActive, chains(1, chain("{\"inner\":[{\"key\":" + k32 + "}]}"))), false,
       "skipped key without index"},
      {record(kActive, chains(1, chain("[]"))), false, "skipped keys as a bare array"},
      {record(kActive, "{\"inner\":{}}"), false, "chains not an array"},
      {record(kActive, "{}"), false, "chains without inner"},
      {record(kActive, chains(1, chain(skipped_keys(0), ",\"note\":{\"x\":[null]}"))),
       true, "unknown member in a chain"},
  };
  for (const Case& c : cases) {
    // Checks acceptance alone, not the values read. The check is not fatal, so one run reports
    // every case that fails.
    EXPECT_EQ(read(c.text).has_value(), c.readable) << c.why;
  }
}
