// The outbound and inbound group session records: exact writing, sessions
// that go on exactly as before after a round trip, and the reading rules.
#include <gtest/gtest.h>

#include <string>

#include "engine/error.h"
#include "engine/megolm/message.h"
#include "pickle/group_session_records.h"
#include "pickle_test_support.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using namespace kqs::pickle;
using kqs::test::byte_array;
using kqs::test::padded_record;
using kqs::test::record_text;
using kqs::test::replace_once;

namespace {

// Writes the session and reads the text back through a padded buffer. A refused record throws,
// which GoogleTest reports as a failure of the running test, so callers get a usable session and
// need no check of their own.
OutboundGroupSession outbound_round_trip(const OutboundGroupSession& session) {
  auto restored = read_outbound_group_record(
      padded_record(record_text(write_outbound_group_record(session))));
  if (!restored) throw std::runtime_error("a written record does not read");
  return std::move(*restored);
}

InboundGroupSession inbound_round_trip(const InboundGroupSession& session) {
  auto restored = read_inbound_group_record(
      padded_record(record_text(write_inbound_group_record(session))));
  if (!restored) throw std::runtime_error("a written record does not read");
  return std::move(*restored);
}

InboundGroupSession inbound_from(const OutboundGroupSession& sender) {
  // The key needs a name: the view passed on the next line only points into it, and it must live
  // until the call is done. The receiver starts at the sender's current index, so messages sent
  // earlier are out of its reach.
  const SecretBytes key = sender.session_key();
  return InboundGroupSession::from_session_sharing(ByteView(key.data(), key.size()));
}

// The plaintext of `message`, or the engine's error code as text.
std::string open(InboundGroupSession& session, const Bytes& message) {
  // Parsing stands inside the try too, so an engine error from either step comes back as "error "
  // and the code number, and a test can compare success or failure with one string.
  try {
    const DecryptedMessage out = session.decrypt(parse_message(message));
    return std::string(reinterpret_cast<const char*>(out.plaintext.data()),
                       out.plaintext.size());
  } catch (const Error& e) {
    return "error " + std::to_string(static_cast<int>(e.code()));
  }
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string k32 = byte_array(32);
// The reading rules swap the counter with replace_once(kRatchet, "5", ...), so no digit 5 may come
// before it in this text.
const std::string kRatchet = "{\"inner\":" + byte_array(128) + ",\"counter\":5}";
// 32 bytes: `first`, then 31 times `rest`.
std::string key_bytes(int first, int rest) {
  std::string out = "[" + std::to_string(first);
  for (int i = 0; i < 31; ++i) out += "," + std::to_string(rest);
  return out + "]";
}
// A valid Ed25519 point encoding (the base point) and one that is no point
// (no x on the curve has y = 2).
const std::string kBasePoint = key_bytes(0x58, 0x66);
// An Ed25519 point is encoded by its y coordinate with the lowest byte first, so 2 followed by 31
// zeros is y = 2.
const std::string kNotAPoint = key_bytes(2, 0);

std::string outbound(const std::string& ratchet = kRatchet,
                     const std::string& signing = "{\"Normal\":" + k32 + "}",
                     const std::string& tail = ",\"config\":{\"version\":\"V1\"}") {
  // `tail` follows the signing key directly, so it brings its own comma or is empty, which leaves
  // the record without a config.
  return "{\"ratchet\":" + ratchet + ",\"signing_key\":" + signing + tail + "}";
}

std::string inbound(const std::string& ratchet = kRatchet,
                    const std::string& signing = kBasePoint,
                    const std::string& verified = "true",
                    const std::string& tail = ",\"config\":{\"version\":\"V1\"}") {
  // The signing key here is a public key, written as a plain byte array, where the outbound record
  // has an object naming the form of a secret key.
  return "{\"initial_ratchet\":" + ratchet + ",\"signing_key\":" + signing +
         ",\"signing_key_verified\":" + verified + tail + "}";
}

}  // namespace

TEST(GroupSessionRecords, OutboundIsWrittenInMemberOrderAndContinuesAtItsIndex) {
  OutboundGroupSession session = OutboundGroupSession::create();
  const std::string text = record_text(write_outbound_group_record(session));
  const std::string head = "{\"ratchet\":{\"inner\":[";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string middle = "],\"counter\":0},\"signing_key\":{\"Normal\":[";
  EXPECT_NE(text.find(middle), std::string::npos);
  const std::string tail = "]},\"config\":{\"version\":\"V1\"}}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // 128 integers in "inner".
  const std::string inner = text.substr(head.size(), text.find(middle) - head.size());
  EXPECT_EQ(std::count(inner.begin(), inner.end(), ','), 127);

  // Three messages use up indexes 0, 1 and 2 and leave the counter at 3, so the record is no
  // longer that of a new session.
  for (int i = 0; i < 3; ++i) session.encrypt(bytes("before"));
  OutboundGroupSession restored = outbound_round_trip(session);
  EXPECT_NE(record_text(write_outbound_group_record(restored)).find("\"counter\":3}"),
            std::string::npos);
  EXPECT_EQ(restored.session_id(), session.session_id());
  // Encryption is deterministic: the restored session sends the very bytes
  // the live one does, at index 3.
  const Bytes next = restored.encrypt(bytes("after"));
  EXPECT_EQ(next, session.encrypt(bytes("after")));
  EXPECT_EQ(parse_message(next).index, 3u);
  // Both sessions have sent one message since the record was made, so both counters are 4 and the
  // whole states must agree again.
  EXPECT_EQ(record_text(write_outbound_group_record(restored)),
            record_text(write_outbound_group_record(session)));
}

TEST(GroupSessionRecords, ExpandedSigningKeyIsKeptAsReadAndSigns) {
  std::string expanded = "[";
  // The bytes fall from 255 at i = 0 to 66 at i = 63, all in range and no two alike, so a swapped
  // or lost byte changes the text.
  for (int i = 0; i < 64; ++i) expanded += (i ? "," : "") + std::to_string(255 - 3 * i);
  expanded += "]";
  const std::string text = outbound(kRatchet, "{\"Expanded\":" + expanded + "}");
  auto session = read_outbound_group_record(padded_record(text));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->state().signing_key.form(), Ed25519KeyPair::Form::Expanded);
  EXPECT_EQ(record_text(write_outbound_group_record(*session)), text);
  // Its messages verify under the public key computed from the scalar.
  InboundGroupSession receiver = inbound_from(*session);
  EXPECT_EQ(open(receiver, session->encrypt(bytes("signed"))), "signed");
}

TEST(GroupSessionRecords, InboundKeepsItsInitialRatchetAndFlag) {
  OutboundGroupSession sender = OutboundGroupSession::create();
  // Five messages put the sender at index 5, and the receiver made next knows nothing before it.
  // The array below is filled from 5 on so that its subscripts equal the message indexes.
  for (int i = 0; i < 5; ++i) sender.encrypt(bytes("early"));
  InboundGroupSession shared = inbound_from(sender);
  Bytes messages[10];
  for (int i = 5; i < 10; ++i)
    messages[i] = sender.encrypt(bytes("m" + std::to_string(i)));
  const SecretBytes exported = shared.export_at_first_known_index();
  InboundGroupSession imported = InboundGroupSession::from_session_export(
      ByteView(exported.data(), exported.size()));

  // Both receivers begin at index 5, which lets one loop hold them to the same expectations; only
  // the verified flag is read from the live session.
  for (InboundGroupSession* live : {&shared, &imported}) {
    const std::string text = record_text(write_inbound_group_record(*live));
    EXPECT_NE(
        text.find(live->state().signing_key_verified ? "\"signing_key_verified\":true,"
                                                     : "\"signing_key_verified\":false,"),
        std::string::npos);
    EXPECT_NE(text.find("\"counter\":5},\"signing_key\":["), std::string::npos);
    // Decrypting moves only the working ratchet, which the record leaves out.
    EXPECT_EQ(open(*live, messages[7]), "m7");
    EXPECT_EQ(record_text(write_inbound_group_record(*live)), text);

    InboundGroupSession restored = inbound_round_trip(*live);
    EXPECT_EQ(restored.state().signing_key_verified, live->state().signing_key_verified);
    EXPECT_EQ(restored.first_known_index(), 5u);
    // Going from 9 back to 5 works because the initial ratchet is kept beside the working one; a
    // session holding only its latest position could not go back.
    EXPECT_EQ(open(restored, messages[9]), "m9");
    EXPECT_EQ(open(restored, messages[5]), "m5");
    // The sender is shared by both passes, so this message has index 10 in the first and 11 in the
    // second.
    EXPECT_EQ(open(restored, sender.encrypt(bytes("later"))), "later");
  }
  // Below the first known index it fails after a round trip as before.
  OutboundGroupSession early = OutboundGroupSession::create();
  const Bytes at_zero = early.encrypt(bytes("zero"));
  InboundGroupSession from_one = inbound_round_trip(inbound_from(early));
  EXPECT_EQ(open(from_one, at_zero),
            "error " + std::to_string(static_cast<int>(ErrorCode::IndexTooLow)));
}

TEST(GroupSessionRecords, OutboundReadingRules) {
  struct Case {
    std::string text;
    bool readable;
    const char* why;
  };
  // The counter is a 32-bit value: 4294967295 reads and 4294967296 is refused. 5.0 is refused too,
  // although it equals an integer. A missing config is accepted, but "V2" in one that is present
  // is not. An inbound record fails here because it has no "ratchet" member, its "initial_ratchet"
  // being merely unknown, and its signing key is no form object.
  const Case cases[] = {
      {outbound(), true, "complete"},
      {outbound(kRatchet, "{\"Normal\":" + k32 + "}", ""), true, "no config"},
      {outbound(kRatchet, "{\"Normal\":" + k32 + "}", ",\"config\":{\"version\":\"V2\"}"),
       false, "version V2"},
      {outbound(kRatchet, "{\"Normal\":" + k32 + "}", ",\"extra\":[true,null]"), true,
       "unknown member"},
      {outbound(kRatchet, "{\"Normal\":" + k32 + "}", ",\"ratchet\":" + kRatchet), false,
       "member given twice"},
      {outbound(kRatchet, k32), false, "signing key not a form"},
      {outbound(kRatchet, "{\"Normal\":" + k32 + ",\"Expanded\":" + byte_array(64) + "}"),
       false, "two forms"},
      {outbound("{\"inner\":" + byte_array(127) + ",\"counter\":5}"), false,
       "127 ratchet bytes"},
      {outbound("{\"inner\":" + byte_array(129) + ",\"counter\":5}"), false,
       "129 ratchet bytes"},
      {outbound("{\"counter\":4294967295,\"inner\":" + byte_array(128) + "}"), true,
       "largest counter, members reordered"},
      {outbound(replace_once(kRatchet, "5", "4294967296")), false,
       "counter above 2^32 - 1"},
      {outbound(replace_once(kRatchet, "5", "-1")), false, "negative counter"},
      {outbound(replace_once(kRatchet, "5", "5.0")), false, "fractional counter"},
      {outbound(replace_once(kRatchet, ",\"counter\":5", "")), false, "counter missing"},
      {inbound(), false, "an inbound record"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_outbound_group_record(padded_record(c.text)).has_value(), c.readable)
        << c.why;
  }
}

TEST(GroupSessionRecords, InboundReadingRules) {
  struct Case {
    std::string text;
    bool readable;
    const char* why;
  };
  // The flag has no default and must be a JSON boolean, whereas config may be absent; the version
  // name is matched with its case, so "v1" is refused. A "working_ratchet" is skipped like another
  // unknown member, so it cannot set where a restored session starts.
  const Case cases[] = {
      {inbound(), true, "complete"},
      {inbound(kRatchet, kBasePoint, "false", ""), true, "no config, not verified"},
      {inbound(kRatchet, kBasePoint, "true", ",\"config\":{\"version\":\"v1\"}"), false,
       "version v1"},
      {inbound(kRatchet, kNotAPoint), false, "signing key not a point"},
      {inbound(kRatchet, byte_array(31)), false, "31-byte signing key"},
      {inbound(kRatchet, "{\"Normal\":" + k32 + "}"), false,
       "signing key as a secret form"},
      {inbound(kRatchet, kBasePoint, "1"), false, "flag not a boolean"},
      {inbound(kRatchet, kBasePoint, "\"true\""), false, "flag as text"},
      {replace_once(inbound(), ",\"signing_key_verified\":true", ""), false,
       "flag missing"},
      {inbound(replace_once(kRatchet, "5", "4294967296")), false,
       "counter above 2^32 - 1"},
      {inbound(kRatchet, kBasePoint, "true", ",\"working_ratchet\":" + kRatchet), true,
       "unknown member"},
      {outbound(), false, "an outbound record"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_inbound_group_record(padded_record(c.text)).has_value(), c.readable)
        << c.why;
  }
}
