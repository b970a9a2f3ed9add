// The Megolm message codec: what the writer produces, fields in any order,
// unknown fields skipped, and every bound the reader enforces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/error.h"
#include "engine/megolm/message.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

// A message whose MAC is 8 bytes of 0xaa and signature 64 bytes of 0xbb
// after the given version byte and body (hex, spaces between fields).
Bytes framed(std::string version_and_body_hex) {
  // The parameter is a copy, so the spaces can be removed in place. "03 0805 1202abcd" becomes 7
  // bytes, and with 8 for the MAC and 64 for the signature the message has 79.
  auto& hex = version_and_body_hex;
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  Bytes bytes = from_hex(hex);
  // These fillers are no real MAC or signature, yet the messages built here parse: parse_message
  // only splits the bytes, and checking them is left to the session.
  bytes.insert(bytes.end(), kMessageMacSize, 0xaa);
  bytes.insert(bytes.end(), kEd25519SignatureSize, 0xbb);
  return bytes;
}

ErrorCode parse_failure(const Bytes& bytes) {
  try {
    parse_message(bytes);
  } catch (const Error& e) {
    return e.code();
  }
  // Records the failure without leaving the function, which must still return a value. The code
  // returned next is one that no case in the table expects.
  ADD_FAILURE() << "parsed " << to_hex(bytes);
  return ErrorCode::CounterExhausted;
}

}  // namespace

TEST(MegolmMessage, WriterLayoutAndRoundTrip) {
  const Bytes ciphertext = from_hex("00112233445566778899aabbccddeeff");
  // An index of 300 needs a two-byte varint: its low seven bits, 0x2c, get the continuation bit
  // and become ac, and the remaining 2 follows.
  Bytes bytes = write_message_body(300, ciphertext);
  // 03, tag 08, varint 300 = ac 02, tag 12, length 16, ciphertext.
  EXPECT_EQ(to_hex(bytes), "0308ac021210" + to_hex(ciphertext));
  const std::size_t body_size = bytes.size();
  bytes.insert(bytes.end(), kMessageMacSize, 0x01);
  bytes.insert(bytes.end(), kEd25519SignatureSize, 0x02);

  const MegolmMessage message = parse_message(bytes);
  EXPECT_EQ(message.index, 300u);
  EXPECT_EQ(to_hex(message.ciphertext), to_hex(ciphertext));
  EXPECT_EQ(message.authenticated.size(), body_size);
  // The MAC is a view into bytes and not a copy, so the buffer must outlive the parsed message.
  EXPECT_EQ(message.mac.data(), bytes.data() + body_size);
  // The two ranges both start at the version byte, but the MAC covers the body alone while the
  // signature covers the body and the MAC.
  EXPECT_EQ(message.signed_part.size(), body_size + kMessageMacSize);
  EXPECT_EQ(message.signature.bytes[0], 0x02);
}

TEST(MegolmMessage, ReadsFieldsInAnyOrderAndSkipsUnknownOnes) {
  const struct {
    const char* name;
    const char* body;
    std::uint32_t index;
    const char* ciphertext;
  } cases[] = {
      {"writer order", "03 0805 1202abcd", 5, "abcd"},
      {"reversed", "03 1202abcd 0805", 5, "abcd"},
      {"unknown varint", "03 1896e803 0805 1202abcd", 5, "abcd"},
      {"unknown bytes", "03 1a03010203 0805 1202abcd", 5, "abcd"},
      {"unknown fixed", "03 090102030405060708 0805 1d01020304 1202abcd", 5, "abcd"},
      {"two-byte tag", "03 a00601 0805 1202abcd", 5, "abcd"},
      {"known tag, other type", "03 0a01ff 0805 1202abcd", 5, "abcd"},
      {"last one counts", "03 0801 1201ff 0805 1202abcd", 5, "abcd"},
      {"empty ciphertext", "03 0800 1200", 0, ""},
      {"largest index", "03 08ffffffff0f 1200", 0xffffffff, ""},
      {"padded varint", "03 088580808000 1200", 5, ""},
  };
  for (const auto& c : cases) {
    // Held in a variable because the parsed message points into these bytes; a temporary would be
    // gone before the checks.
    const Bytes bytes = framed(c.body);
    const MegolmMessage message = parse_message(bytes);
    EXPECT_EQ(message.index, c.index) << c.name;
    EXPECT_EQ(to_hex(message.ciphertext), c.ciphertext) << c.name;
  }
}

TEST(MegolmMessage, RefusesWhatIsNotAMessage) {
  // The 72 bytes hold exactly a MAC and a signature, leaving no version byte. 80 80 80 80 10 is
  // 2^32, one above the largest index. Nine varint bytes carry 63 bits, so a tenth may add only
  // one and 02 is too big. In the cases cut short, the MAC and signature still follow in the
  // buffer, so the reader must stop at the end of the body and not at the end of the input.
  const struct {
    const char* name;
    Bytes bytes;
    ErrorCode code;
  } cases[] = {
      {"empty", Bytes(), ErrorCode::BadMessage},
      {"no room for MAC and signature", Bytes(72, 0x03), ErrorCode::BadMessage},
      {"version 2", framed("02 0805 1202abcd"), ErrorCode::UnsupportedVersion},
      {"version 4", framed("04 0805 1202abcd"), ErrorCode::UnsupportedVersion},
      {"no index", framed("03 1202abcd"), ErrorCode::BadMessage},
      {"no ciphertext", framed("03 0805"), ErrorCode::BadMessage},
      {"nothing in the body", framed("03"), ErrorCode::BadMessage},
      {"index above 32 bits", framed("03 088080808010 1200"), ErrorCode::BadMessage},
      {"varint cut short", framed("03 1200 0885"), ErrorCode::BadMessage},
      {"varint of 11 bytes", framed("03 1200 08ffffffffffffffffff7f"),
       ErrorCode::BadMessage},
      {"tenth varint byte too big", framed("03 1200 18ffffffffffffffffff02"),
       ErrorCode::BadMessage},
      {"ciphertext runs past the body", framed("03 0805 1203abcd"),
       ErrorCode::BadMessage},
      {"huge length", framed("03 0805 12ffffffffffffffffff01"), ErrorCode::BadMessage},
      {"unknown field runs past", framed("03 0805 1200 1a05ab"), ErrorCode::BadMessage},
      {"fixed64 cut short", framed("03 0805 1200 090102"), ErrorCode::BadMessage},
      {"group wire type", framed("03 0805 1200 0b"), ErrorCode::BadMessage},
      {"wire type 7", framed("03 0805 1200 0f00"), ErrorCode::BadMessage},
  };
  // The exact code is compared, so that an unsupported version stays distinguishable from a
  // malformed message.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_failure(c.bytes), c.code) << c.name;
  }
}
