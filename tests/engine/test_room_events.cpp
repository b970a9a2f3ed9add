// Decrypting a batch of Megolm room events: an archive over several
// sessions and rooms with one fault of each kind, replays against repeated
// decryptions, the payload's shape, and the cleartext relation.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/encoding/base64.h"
#include "engine/matrix/room_events.h"
#include "engine/megolm/outbound_session.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;
using namespace kqs::engine::megolm;

namespace {

// A JSON string literal for `text` (quotes, backslashes and control
// characters escaped).
std::string quoted(const std::string& text) {
  // Builds the expected contents as well as the payloads, so both sides of a comparison are
  // escaped in the same way.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays as it is.
      out += c;
    }
  }
  return out + "\"";
}

// {"name": value, ...} from members whose values are JSON text already.
std::string object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // The text starts as a lone brace, so a length above 1 means that a member has been written
    // and a comma is due.
    if (out.size() > 1) out += ",";
    out += quoted(name) + ":" + value;
  }
  return out + "}";
}

std::string b64(ByteView bytes) { return base64_encode(bytes, Base64Output::Unpadded); }

// A sending session in a room: writes event contents as a client does.
struct Sender {
  // Each encryption moves this session on by one message index. The order in which a test creates
  // its messages therefore fixes their indices, whatever order it decrypts them in.
  OutboundGroupSession session = OutboundGroupSession::create();

  KeyringEntry inbound_here() const {
    // The key is taken at the sender's present index, so the receiver can read from there on and
    // nothing earlier. Called before the first message it covers index 0; called after two
    // messages it starts at index 2.
    const SecretBytes key = session.session_key();
    return KeyringEntry{
        InboundGroupSession::from_session_sharing(ByteView(key.data(), key.size())),
        std::nullopt, std::nullopt};
  }
  std::string id() const { return b64(session.session_id().view()); }

  std::string content_of(const Bytes& message, const std::string& extra = "") {
    std::string out = object({{"algorithm", quoted("m.megolm.v1.aes-sha2")},
                              {"ciphertext", quoted(b64(message))},
                              {"device_id", quoted("DEVICE")},
                              {"sender_key", quoted("c2VuZGVyIGtleQ")},
                              {"session_id", quoted(id())}});
    // Inserts before the closing brace, so the extra member comes last and is in the clear,
    // outside the ciphertext. The caller gives it as a complete "name":value text without a comma.
    if (!extra.empty()) out.insert(out.size() - 1, "," + extra);
    return out;
  }
  // The content of an event whose plaintext payload is `payload` verbatim.
  std::string raw(const std::string& payload, const std::string& extra = "") {
    // The payload is not checked here, so tests can encrypt broken JSON and reach the faults that
    // show up after decryption.
    return content_of(session.encrypt(ByteView(std::string_view(payload))), extra);
  }
  std::string message(const std::string& room, const std::string& body,
                      const std::string& extra = "") {
    // The room is written inside the encrypted payload. It can differ from the room the event is
    // said to come from, which is how the mismatch cases are made.
    const std::string content =
        object({{"msgtype", quoted("m.text")}, {"body", quoted(body)}});
    return raw(object({{"type", quoted("m.room.message")},
                       {"content", content},
                       {"room_id", quoted(room)}}),
               extra);
  }
};

const std::string kRoomA = "!a:example.org", kRoomB = "!b:example.org";

struct Expected {
  const char* error;
  bool replayed;
  const char* body;  // null: none
  // Compared just for events that decrypt; the zeros in the rows with errors are fillers.
  std::uint32_t index;
};

std::vector<DecryptedEvent> run(Keyring& keyring, ReplayRecord& replays,
                                const std::vector<RoomEvent>& events) {
  return decrypt_room_events(keyring, replays, events);
}

}  // namespace

TEST(RoomEvents, ArchiveWithOneFaultOfEachKind) {
  // The stranger's session is not added to the keyring, so its messages are well formed but have
  // no key.
  Sender s1, s2, s3, stranger;
  Keyring keyring;
  keyring.add(kRoomA, s1.inbound_here());
  // s2's first two messages are sent before the key this device holds.
  const std::string s2_early_0 = s2.message(kRoomA, "early 0");
  const std::string s2_early_1 = s2.message(kRoomA, "early 1");
  // Taken after two encryptions, so the entry's first known index is 2 and the messages at 0 and 1
  // cannot be read with it.
  keyring.add(kRoomA, s2.inbound_here());
  keyring.add(kRoomB, s3.inbound_here());

  // Owns the text of each event, in the same order as the events.
  std::vector<std::string> contents;
  std::vector<RoomEvent> events;
  const auto add = [&](const std::string& content, const std::string& room,
                       const std::string& id, std::int64_t ts = 1000) {
    contents.push_back(content);
    events.push_back(RoomEvent{{}, room, id, ts});
  };
  const std::string s1_0 = s1.message(kRoomA, "hello");
  // This body has a line break, a quote and characters of two and four UTF-8 bytes, so it must
  // survive both the escaping and the decoding.
  const std::string s1_1 = s1.message(kRoomA, "line\nquote\" caf\xc3\xa9 \xf0\x9f\x94\x92");
  std::string tampered = s1.message(kRoomA, "tampered");
  // The searched label is 14 characters long, so an offset of 30 from its start is character 16 of
  // the base64. Sixteen characters encode 12 bytes, which puts the change past the message's short
  // header and into its encrypted part.
  const std::size_t at = tampered.find("\"ciphertext\":\"") + 30;
  // Swapping between two letters of the alphabet makes sure the character really changes and the
  // text still decodes, so the failure is one of authentication and not of encoding.
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  // Encrypted with the session shared for room A but naming room B inside. It decrypts, and is
  // then refused for the room.
  const std::string moved = s1.message(kRoomB, "from room b");
  // Index 2 is the first one the receiver's key covers, so this message sits right at the edge of
  // what can be read.
  const std::string s2_2 = s2.message(kRoomA, "late");
  const std::string no_payload = s1.raw("not json");

  // Later messages of a session come first, as a backwards fetch gives them.
  add(s1_1, kRoomA, "$e1");
  add(s2_2, kRoomA, "$e2");
  add(s1_0, kRoomA, "$e0");
  add(s2_early_0, kRoomA, "$early0");
  add(s3.message(kRoomB, "in b"), kRoomB, "$b0");
  add(tampered, kRoomA, "$tampered");
  add(stranger.message(kRoomA, "who"), kRoomA, "$stranger");
  add(s1_0, kRoomA, "$e0");             // the same event again
  add(s1_0, kRoomA, "$e0-copy");        // its index under another id
  add(s1_0, kRoomA, "$e0", 2000);       // and under another timestamp
  add(moved, kRoomA, "$moved");
  add(s1_0, kRoomB, "$wrong-room");     // s1 was not shared for room B
  // The algorithm decides before the ciphertext's form does: an object in place of text gives
  // not_megolm here, not bad_content.
  add(object({{"algorithm", quoted("m.olm.v1.curve25519-aes-sha2")},
              {"ciphertext", "{}"}, {"sender_key", quoted("x")}}),
      kRoomA, "$olm");
  add(object({{"msgtype", quoted("m.text")}, {"body", quoted("clear")}}), kRoomA, "$plain");
  // Cut off in the middle of the object. It names the right algorithm, yet the content must parse
  // as a whole first, so the result is bad_content.
  add("{\"algorithm\":\"m.megolm.v1.aes-sha2\",\"ciphertext\":", kRoomA, "$cut");
  // The content is valid and names a known session, so the fault is found only when the decoded
  // message itself is parsed.
  add(s1.content_of(kqs::test::bytes_of("\x02 not a message at all, far too short to be")),
      kRoomA, "$version");
  add(no_payload, kRoomA, "$no-payload");
  add(s2_early_1, kRoomA, "$early1");
  // Done after the last push_back, because a growing vector moves its strings and a view taken
  // earlier would not survive that.
  for (std::size_t i = 0; i < events.size(); ++i) events[i].content = contents[i];

  // One row for each add call above, in the same order. A new event needs its row at the same
  // place, and the positions used at the end of the test shift with it.
  const std::vector<Expected> expected = {
      {"none", false, "line\nquote\" caf\xc3\xa9 \xf0\x9f\x94\x92", 1},
      {"none", false, "late", 2},
      {"none", false, "hello", 0},
      {"unknown_index", false, nullptr, 0},
      {"none", false, "in b", 0},
      {"authentication", false, nullptr, 0},
      {"unknown_session", false, nullptr, 0},
      {"none", false, "hello", 0},
      {"none", true, "hello", 0},
      {"none", true, "hello", 0},
      {"room_mismatch", false, nullptr, 0},
      {"unknown_session", false, nullptr, 0},
      {"not_megolm", false, nullptr, 0},
      {"not_megolm", false, nullptr, 0},
      {"bad_content", false, nullptr, 0},
      {"bad_message", false, nullptr, 0},
      {"bad_payload", false, nullptr, 0},
      {"unknown_index", false, nullptr, 0},
  };
  ReplayRecord replays;
  const std::vector<DecryptedEvent> results = run(keyring, replays, events);
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("event " + std::string(events[i].event_id));
    const DecryptedEvent& r = results[i];
    EXPECT_EQ(event_error_name(r.error), expected[i].error);
    // A replay is a mark and not an error: the two copies of "hello" carry it and still come back
    // with their body and type.
    EXPECT_EQ(r.replayed, expected[i].replayed);
    EXPECT_EQ(r.has_body, expected[i].body != nullptr);
    if (expected[i].body) {
      EXPECT_EQ(r.body, expected[i].body);
    }
    // A refused event must give out no part of its text, even where decryption succeeded and the
    // room or payload was at fault. The index and type checks do not apply to it.
    if (r.error != EventError::None) {
      EXPECT_TRUE(r.type.empty() && r.content.empty() && r.plaintext.empty());
      continue;
    }
    EXPECT_EQ(r.message_index, expected[i].index);
    EXPECT_EQ(r.type, "m.room.message");
    EXPECT_EQ(r.content, object({{"msgtype", quoted("m.text")},
                                 {"body", quoted(expected[i].body)}}));
  }
  // Contents that name a session say which, whether it was found or not.
  EXPECT_EQ(results[6].session_id, stranger.id());
  EXPECT_EQ(results[1].session_id, s2.id());
  // Position 13 is the "$plain" event, whose content has no session id to report.
  EXPECT_TRUE(results[13].session_id.empty());
}

TEST(RoomEvents, ReplaysAreJudgedAcrossBatchesAndSessionsStayAsTheyWere) {
  Sender s;
  Keyring keyring;
  keyring.add(kRoomA, s.inbound_here());
  // The session's state before any decryption, compared at the end with a second export.
  const SecretBytes before =
      keyring.find(kRoomA, s.session.session_id())->session.export_at_first_known_index();
  const std::string first = s.message(kRoomA, "one"), second = s.message(kRoomA, "two");
  ReplayRecord replays;
  // Each call is a batch of one event, while the keyring and the replay record are shared. A
  // replay found here was therefore remembered from an earlier call.
  const auto batch = [&](const std::string& content, const char* id) {
    return run(keyring, replays, {RoomEvent{content, kRoomA, id, 5}});
  };
  EXPECT_FALSE(batch(second, "$2")[0].replayed);
  EXPECT_FALSE(batch(first, "$1")[0].replayed);  // an earlier index after a later one
  // Id and timestamp match the first use of index 0, so this is the same event once more and not a
  // replay.
  EXPECT_FALSE(batch(first, "$1")[0].replayed);  // decrypted again
  const auto copy = batch(first, "$1-copy");
  EXPECT_TRUE(copy[0].replayed);
  EXPECT_EQ(copy[0].body, "one");
  // Four events were decrypted at two indices. Neither the repeat nor the refused copy adds a use.
  EXPECT_EQ(replays.size(), 2u);
  const SecretBytes after =
      keyring.find(kRoomA, s.session.session_id())->session.export_at_first_known_index();
  // Decrypting index 1 and then index 0 must not have moved the session's first known index. If it
  // had, the older message could no longer be read and the two exports would differ.
  EXPECT_EQ(std::string(before.data(), before.data() + before.size()),
            std::string(after.data(), after.data() + after.size()));
}

TEST(RoomEvents, PayloadShapes) {
  // Must match the content text inside the payloads character for character, since the result is
  // compared as text.
  const std::string content = R"({"body":"b"})";
  const std::string room = quoted(kRoomA);
  struct Case {
    std::string payload;
    const char* error;
    const char* type;  // expected type when decrypted
  };
  const std::vector<Case> cases = {
      {R"({"type":"t","content":{"body":"b"},"room_id":)" + room + "}", "none", "t"},
      // Escaped names and values read as what they stand for.
      {R"({"\u0074ype":"m.\u0072oom","content":{"body":"b"},"room_id":)" + room + "}",
       "none", "m.room"},
      {R"( {"room_id":)" + room + R"(,"extra":[1,2.5e3,true,null],"content":{"body":"b"},"type":"t"} )",
       "none", "t"},
      {R"({"type":"t","content":{"body":"b"},"room_id":"!other:example.org"})", "room_mismatch",
       nullptr},
      {R"({"type":"t","content":{"body":"b"},"room_id":)" + room + R"(,"room_id":)" + room + "}",
       "bad_payload", nullptr},
      {R"({"type":"t","content":{"body":"b"}})", "bad_payload", nullptr},
      {R"({"type":7,"content":{"body":"b"},"room_id":)" + room + "}", "bad_payload", nullptr},
      {R"({"type":"t","content":"b","room_id":)" + room + "}", "bad_payload", nullptr},
      {R"({"type":"t","content":{"body":"\ud800"},"room_id":)" + room + "}", "bad_payload",
       nullptr},
      {R"({"type":"t","content":{"body":"b","n":tru},"room_id":)" + room + "}", "bad_payload",
       nullptr},
      {R"({"type":"t","content":{"body":"b"},"room_id":)" + room + "} x", "bad_payload",
       nullptr},
      {R"(["type","t"])", "bad_payload", nullptr},
      // A NUL, which no caller's strings keep: in the type the payload is
      // refused; in the body it leaves the event without one.
      {R"({"type":"t\u0000","content":{"body":"b"},"room_id":)" + room + "}", "bad_payload",
       nullptr},
      {R"({"type":"t","content":{"body":"a\u0000b"},"room_id":)" + room + "}", "none", "t"},
  };
  Sender s;
  Keyring keyring;
  keyring.add(kRoomA, s.inbound_here());
  std::vector<std::string> contents;
  // Every payload is encrypted separately and so has its own index, which keeps the cases from
  // counting as replays of each other.
  for (const Case& c : cases) contents.push_back(s.raw(c.payload));
  // The ids are all in place before the first event is built, so the vector no longer moves them
  // while events refer to them.
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) ids.push_back("$" + std::to_string(i));
  std::vector<RoomEvent> events;
  for (std::size_t i = 0; i < cases.size(); ++i)
    events.push_back(RoomEvent{contents[i], kRoomA, ids[i], 1});
  ReplayRecord replays;
  const auto results = run(keyring, replays, events);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].payload);
    EXPECT_EQ(event_error_name(results[i].error), cases[i].error);
    // The case with a NUL in its body is recognised by being last. New cases have to go before it,
    // or this branch will judge the wrong one. The content keeps the escape as written, even
    // though no body is given out.
    if (cases[i].type && i + 1 == cases.size()) {
      EXPECT_EQ(results[i].content, R"({"body":"a\u0000b"})");
      EXPECT_FALSE(results[i].has_body);
      EXPECT_TRUE(results[i].body.empty());
    } else if (cases[i].type) {
      EXPECT_EQ(results[i].type, cases[i].type);
      EXPECT_EQ(results[i].content, content);
      EXPECT_EQ(results[i].body, "b");
      EXPECT_TRUE(results[i].has_body);
    }
  }
}

TEST(RoomEvents, TheCleartextRelationTakesThePlaceOfThePayloads) {
  Sender s;
  Keyring keyring;
  keyring.add(kRoomA, s.inbound_here());
  // Travels in the clear beside the ciphertext, and is the relation expected in the results.
  const std::string clear = R"({"rel_type":"m.thread","event_id":"$root"})";
  // Sits inside the encrypted payload and must not show up in any result.
  const std::string inner = R"({"rel_type":"m.replace","event_id":"$forged"})";
  const auto payload = [&](const std::string& content) {
    return object({{"type", quoted("m.room.message")},
                   {"content", content},
                   {"room_id", quoted(kRoomA)}});
  };
  struct Case {
    std::string content;   // of the payload
    std::string relation;  // cleartext member text, or empty
    std::string expected;
  };
  // A relation in the payload is removed wherever it stands, and the cleartext one is added at the
  // end. This rebuilding drops the spaces between members, so "-1.5e3 ," becomes "-1.5e3,".
  // Content with no relation on either side comes back untouched, spaces included. The cleartext
  // value need not be an object: 7 is carried over as it is.
  const std::vector<Case> cases = {
      {R"({"body":"x","m.relates_to":)" + inner + "}", "", R"({"body":"x"})"},
      {R"({"body":"x","m.relates_to":)" + inner + "}", clear,
       R"({"body":"x","m.relates_to":)" + clear + "}"},
      {R"({"body":"x"})", clear, R"({"body":"x","m.relates_to":)" + clear + "}"},
      {R"({ "m.relates_to" : {} })", clear, R"({"m.relates_to":)" + clear + "}"},
      {R"({ "a" : 1 ,  "b" : [ 2 ] })", "", R"({ "a" : 1 ,  "b" : [ 2 ] })"},
      // Scalars of every kind kept whole when the content is rewritten, a
      // number last of all (the parser need not have moved past it).
      {R"({"a":-1.5e3 ,"b":true,"c":null,"d":"x","m.relates_to":{},"e":12})", clear,
       R"({"a":-1.5e3,"b":true,"c":null,"d":"x","e":12,"m.relates_to":)" + clear + "}"},
      {R"({"e":12})", "7", R"({"e":12,"m.relates_to":7})"},
  };
  std::vector<std::string> contents;
  // The space after the colon is deliberate input: the expected texts lack it, so just the value
  // is taken over. An empty relation adds no member at all.
  for (const Case& c : cases)
    contents.push_back(s.raw(payload(c.content),
                             c.relation.empty() ? "" : "\"m.relates_to\": " + c.relation));
  std::vector<RoomEvent> events;
  // One id serves for all events, since each has a message index of its own.
  for (const auto& text : contents) events.push_back(RoomEvent{text, kRoomA, "$x", 1});
  ReplayRecord replays;
  const auto results = run(keyring, replays, events);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].content);
    ASSERT_EQ(results[i].error, EventError::None);
    EXPECT_EQ(results[i].content, cases[i].expected);
  }
}

// One event with one session, used in place: each refusal leaves the
// session as it was, and the next event decrypts.
TEST(RoomEvents, OneEventWithASessionInPlace) {
  Sender sender, stranger;
  KeyringEntry entry = sender.inbound_here();
  // A reference, so the decryptor works on the entry's own session and any change made by a
  // refusal would show in the calls that follow.
  InboundGroupSession& session = entry.session;
  const Ed25519PublicKey id = session.session_id();
  const std::string first = sender.message(kRoomA, "first");
  const std::string second = sender.message(kRoomA, "second");
  std::string tampered = first;
  // A character well inside the message's ciphertext, past its header.
  const std::size_t at = tampered.find("\"ciphertext\":\"") + 14 + 30;
  // Character 30 of the base64, counted after the 14 of the label. The letter is swapped for
  // another of the alphabet, so the text still decodes.
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';

  // The third case is the untouched first message under the wrong room. It gets as far as being
  // decrypted, and the same message must still open further down. "[1]" is valid JSON but not an
  // object.
  const struct {
    std::string content;
    std::string room;
    const char* error;
  } refusals[] = {
      {stranger.message(kRoomA, "other session"), kRoomA, "unknown_session"},
      {tampered, kRoomA, "authentication"},
      {first, kRoomB, "room_mismatch"},
      {"[1]", kRoomA, "bad_content"},
  };
  // Works without a keyring or a replay record: the caller hands over the session, so the events
  // can go without an id or a timestamp.
  RoomEventDecryptor decryptor;
  for (const auto& refusal : refusals) {
    const DecryptedEvent out =
        decryptor.decrypt_with(session, RoomEvent{refusal.content, refusal.room, {}, 0});
    EXPECT_EQ(event_error_name(out.error), refusal.error) << refusal.content;
    EXPECT_TRUE(out.content.empty());
    // The id alone shows that the session was not replaced; that it can still decrypt is shown by
    // the loop below.
    EXPECT_EQ(session.session_id(), id);
  }
  // The later message goes first, so reading index 0 afterwards proves that the session kept its
  // earliest state. The tuples need identical types to form one list, hence the unsigned suffix on
  // both indices.
  for (const auto& [content, body, index] :
       {std::tuple{second, "second", 1u}, std::tuple{first, "first", 0u}}) {
    const DecryptedEvent out = decryptor.decrypt_with(session, RoomEvent{content, kRoomA, {}, 0});
    ASSERT_EQ(out.error, EventError::None);
    EXPECT_EQ(out.body, body);
    EXPECT_EQ(out.message_index, index);
    // With no record of earlier uses to compare against, nothing is marked as a replay here.
    EXPECT_FALSE(out.replayed);
  }
}
