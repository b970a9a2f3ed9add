// Olm message codecs: round trips, tolerant reading (any field order,
// unknown fields), and refusal of everything malformed without reading past
// the input.
#include <gtest/gtest.h>

#include "engine/encoding/protobuf_fields.h"
#include "engine/olm/message.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

Curve25519PublicKey key_of(std::uint8_t fill) {
  Curve25519PublicKey key;
  key.bytes.fill(fill);
  return key;
}

const Bytes kCiphertext = from_hex("00112233445566778899aabbccddeeff");

// A message from a version byte, a body and a MAC of `mac_size` bytes.
Bytes message_of(std::uint8_t version, const Bytes& body,
                 std::size_t mac_size = kMacSize) {
  // Braces give a vector of one byte with this value; parentheses would give that many zero bytes.
  Bytes out{version};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), mac_size, 0xEE);
  return out;
}

// Joins the fields as they are, without checks, so a test can order, repeat, drop or break them at
// will.
Bytes body_with(const std::vector<Bytes>& fields) {
  Bytes body;
  for (const Bytes& f : fields) body.insert(body.end(), f.begin(), f.end());
  return body;
}

Bytes bytes_field(std::uint8_t tag, const Bytes& value) {
  Bytes out;
  append_bytes_field(out, tag, value);
  return out;
}
Bytes varint_field(std::uint8_t tag, std::uint64_t value) {
  Bytes out;
  append_varint_field(out, tag, value);
  return out;
}
Bytes key_field(std::uint8_t tag, std::uint8_t fill) {
  const Curve25519PublicKey key = key_of(fill);
  return bytes_field(tag, Bytes(key.bytes.begin(), key.bytes.end()));
}

// These three make a complete body when joined. kCipher is built from kCiphertext during start-up,
// so that definition has to stay above it in this file.
const Bytes kRatchet = key_field(kRatchetKeyTag, 0x11);
const Bytes kIndex = varint_field(kChainIndexTag, 300);
const Bytes kCipher = bytes_field(kCiphertextTag, kCiphertext);

TEST(OlmMessageCodec, NormalMessageRoundTrip) {
  // 300 is written as ac 02: the low seven bits, 0x2c, with the continuation bit give ac, and the
  // remaining 2 follows. Tags 0a, 10 and 22 are fields 1, 2 and 4, and the lengths 20 and 10 are
  // 32 and 16 in hex.
  Bytes encoded = encode_message_body(key_of(0x11), 300, kCiphertext);
  // The writer's layout: version, then the three fields in tag order.
  EXPECT_EQ(to_hex(encoded),
            "030a20" + std::string(64, '1') + "10ac0222" + "10" + to_hex(kCiphertext));
  // encode_message_body leaves out the MAC, so it is appended here; the parser takes it back off
  // the end.
  encoded.insert(encoded.end(), kMacSize, 0xEE);
  const auto parsed = NormalMessage::parse(encoded);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, kMessageVersion);
  EXPECT_EQ(parsed->ratchet_key, key_of(0x11));
  EXPECT_EQ(parsed->chain_index, 300u);
  EXPECT_EQ(to_hex(parsed->ciphertext()), to_hex(kCiphertext));
  EXPECT_EQ(parsed->authenticated().size(), encoded.size() - kMacSize);
  EXPECT_EQ(to_hex(parsed->mac()), std::string(16, 'e'));
}

TEST(OlmMessageCodec, PreKeyMessageRoundTrip) {
  Bytes inner = encode_message_body(key_of(0x11), 7, kCiphertext);
  inner.insert(inner.end(), kMacSize, 0xEE);
  // The struct is filled in the order identity, base, one-time, while the wire starts with the
  // one-time key; three different fills expose a mix-up.
  const SessionKeys keys{key_of(0xA1), key_of(0xB2), key_of(0xC3)};
  const Bytes encoded = encode_pre_key_message(keys, inner);
  EXPECT_EQ(to_hex(ByteView(encoded).first(3)), "030a20");  // one-time key first
  const auto parsed = PreKeyMessage::parse(encoded);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->session_keys.identity_key, key_of(0xA1));
  EXPECT_EQ(parsed->session_keys.base_key, key_of(0xB2));
  EXPECT_EQ(parsed->session_keys.one_time_key, key_of(0xC3));
  EXPECT_EQ(parsed->message.encoded, inner);
  EXPECT_EQ(parsed->message.chain_index, 7u);
}

TEST(OlmMessageCodec, ReadsFieldsInAnyOrderAndSkipsUnknownOnes) {
  // 1 << 63 needs ten groups of seven bits, the longest varint a 64-bit value can have, so
  // skipping is tried at full length.
  const Bytes unknown_varint = varint_field(field_tag(7, WireType::Varint), 1ull << 63);
  const Bytes unknown_bytes =
      bytes_field(field_tag(9, WireType::LengthDelimited), {1, 2, 3});
  // The payload bytes would be read as tags if the skip had the wrong width: eight bytes here,
  // four for Fixed32.
  const Bytes unknown_fixed64 = {field_tag(5, WireType::Fixed64), 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes unknown_fixed32 = {field_tag(6, WireType::Fixed32), 1, 2, 3, 4};
  // Field 1 as a varint is not the ratchet key field: skipped like any other.
  const Bytes wrong_type = varint_field(field_tag(1, WireType::Varint), 5);
  const Bytes body = body_with({unknown_fixed64, kCipher, unknown_varint, kIndex,
                                wrong_type, unknown_bytes, kRatchet, unknown_fixed32});
  const auto parsed = NormalMessage::parse(message_of(kMessageVersion, body));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ratchet_key, key_of(0x11));
  EXPECT_EQ(parsed->chain_index, 300u);
  EXPECT_EQ(to_hex(parsed->ciphertext()), to_hex(kCiphertext));
  // The MAC covers the bytes as they came, unknown fields included.
  EXPECT_EQ(parsed->authenticated().size(), 1 + body.size());

  // A repeated field keeps its last value, as protobuf readers do.
  const auto repeated = NormalMessage::parse(message_of(
      kMessageVersion,
      body_with({kRatchet, kIndex, kCipher, varint_field(kChainIndexTag, 9)})));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->chain_index, 9u);
}

TEST(OlmMessageCodec, FullMacVersionParsesWithItsLongerMac) {
  // The version decides how many bytes come off the end as MAC. If the shorter size were used
  // here, the rest of the MAC would be parsed as fields.
  const Bytes body = body_with({kRatchet, kIndex, kCipher});
  const auto parsed =
      NormalMessage::parse(message_of(kFullMacMessageVersion, body, kFullMacSize));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, kFullMacMessageVersion);
  EXPECT_EQ(parsed->mac().size(), kFullMacSize);
  EXPECT_EQ(to_hex(parsed->ciphertext()), to_hex(kCiphertext));
}

TEST(OlmMessageCodec, RefusesMalformedNormalMessages) {
  // Holds every required field, so where a case appends bytes to it, those bytes are the reason
  // for the refusal. A tag byte is the field number times 8 plus the wire type: 0x18 to 0x1F are
  // field 3 with wire types 0 to 7.
  const Bytes good = body_with({kRatchet, kIndex, kCipher});
  const Bytes short_key = bytes_field(kRatchetKeyTag, Bytes(31, 1));
  const Bytes long_key = bytes_field(kRatchetKeyTag, Bytes(33, 1));
  // The MAC after the body matters: the truncated fixed64 has two of its eight bytes, and a reader
  // that ran past the body would find the other six in the MAC. A length of 2^64 - 1 catches a
  // bounds check whose addition wraps around. For the varint limit, nine bytes carry 63 bits, so
  // the tenth may be 0 or 1; 2 would need bit 64.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"version only", {kMessageVersion}},
      {"version 2", message_of(2, good)},
      {"version 5", message_of(5, good)},
      {"version 4 with a short MAC", message_of(kFullMacMessageVersion, good, kMacSize)},
      {"no ratchet key", message_of(kMessageVersion, body_with({kIndex, kCipher}))},
      {"no chain index", message_of(kMessageVersion, body_with({kRatchet, kCipher}))},
      {"no ciphertext", message_of(kMessageVersion, body_with({kRatchet, kIndex}))},
      {"31-byte key",
       message_of(kMessageVersion, body_with({short_key, kIndex, kCipher}))},
      {"33-byte key",
       message_of(kMessageVersion, body_with({long_key, kIndex, kCipher}))},
      {"group start", message_of(kMessageVersion, body_with({good, {0x1B}}))},
      {"group end", message_of(kMessageVersion, body_with({good, {0x1C}}))},
      {"wire type 6", message_of(kMessageVersion, body_with({good, {0x1E, 0}}))},
      {"wire type 7", message_of(kMessageVersion, body_with({good, {0x1F, 0}}))},
      {"truncated fixed64", message_of(kMessageVersion, body_with({good, {0x19, 1, 2}}))},
      {"truncated fixed32", message_of(kMessageVersion, body_with({good, {0x1D, 1}}))},
      {"unfinished varint", message_of(kMessageVersion, body_with({good, {0x18, 0x80}}))},
      {"unfinished tag", message_of(kMessageVersion, body_with({good, {0x80}}))},
      {"varint of 11 bytes",
       message_of(kMessageVersion, body_with({good, {0x18}, Bytes(10, 0x80), {0x00}}))},
      {"varint above 2^64 - 1",
       message_of(kMessageVersion, body_with({good, {0x18}, Bytes(9, 0xFF), {0x02}}))},
      {"length past the end",
       message_of(kMessageVersion,
                  body_with({kRatchet, kIndex, {kCiphertextTag, 0x11}}))},
      {"length of 2^64 - 1",
       message_of(
           kMessageVersion,
           body_with({kRatchet, kIndex, {kCiphertextTag}, Bytes(9, 0xFF), {0x01}}))},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(NormalMessage::parse(c.bytes)) << c.name;
  }
  // The largest index still parses.
  const auto biggest = NormalMessage::parse(
      message_of(kMessageVersion,
                 body_with({kRatchet, varint_field(kChainIndexTag, ~0ull), kCipher})));
  // 2^64 - 1 is nine ff bytes and a final 01, just below the final 02 refused above.
  ASSERT_TRUE(biggest);
  EXPECT_EQ(biggest->chain_index, ~0ull);
}

TEST(OlmMessageCodec, RefusesMalformedPreKeyMessages) {
  const Bytes inner = message_of(kMessageVersion, body_with({kRatchet, kIndex, kCipher}));
  const Bytes one_time = key_field(kOneTimeKeyTag, 0xC3);
  const Bytes base = key_field(kBaseKeyTag, 0xB2);
  const Bytes identity = key_field(kIdentityKeyTag, 0xA1);
  const Bytes message = bytes_field(kInnerMessageTag, inner);
  // Adds no MAC: the outer message ends with its last field, and the MAC sits inside the inner
  // message.
  auto pre_key = [](std::uint8_t version, const std::vector<Bytes>& fields) {
    Bytes out{version};
    const Bytes body = body_with(fields);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // Confirms first that these parts are accepted, here in reverse order, so each refusal below
  // comes from its own change.
  ASSERT_TRUE(PreKeyMessage::parse(pre_key(3, {message, identity, base, one_time})));

  // The field itself is well framed, but its content starts with version 7, so the refusal has to
  // come from parsing the inner message.
  const Bytes bad_inner =
      bytes_field(kInnerMessageTag, Bytes{7, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The outer version must be 3, though NormalMessage also reads version 4. 0x2A is field 5 with
  // the length-delimited type, and here its length is missing.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"version 4", pre_key(4, {one_time, base, identity, message})},
      {"version 2", pre_key(2, {one_time, base, identity, message})},
      {"no one-time key", pre_key(3, {base, identity, message})},
      {"no base key", pre_key(3, {one_time, identity, message})},
      {"no identity key", pre_key(3, {one_time, base, message})},
      {"no inner message", pre_key(3, {one_time, base, identity})},
      {"inner message malformed", pre_key(3, {one_time, base, identity, bad_inner})},
      {"short base key",
       pre_key(3, {one_time, bytes_field(kBaseKeyTag, Bytes(31, 2)), identity, message})},
      {"trailing partial field", pre_key(3, {one_time, base, identity, message, {0x2A}})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PreKeyMessage::parse(c.bytes)) << c.name;
  }
}

TEST(OlmMessageCodec, NoStrictPrefixOfAMessageParses) {
  // The ciphertext is the last field. Cutting bytes off the end moves the MAC window back into it,
  // so its stated length runs past the shortened body. An index of 1 << 40 takes six varint bytes,
  // so some cuts also fall inside a varint.
  Bytes normal = encode_message_body(key_of(0x11), 1ull << 40, kCiphertext);
  normal.insert(normal.end(), kMacSize, 0xEE);
  const Bytes pre_key =
      encode_pre_key_message(SessionKeys{key_of(1), key_of(2), key_of(3)}, normal);
  for (std::size_t n = 0; n < normal.size(); ++n) {
    EXPECT_FALSE(NormalMessage::parse(ByteView(normal).first(n))) << n;
  }
  for (std::size_t n = 0; n < pre_key.size(); ++n) {
    EXPECT_FALSE(PreKeyMessage::parse(ByteView(pre_key).first(n))) << n;
  }
}

TEST(OlmMessageCodec, VarintsUseSevenBitGroups) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "8001"},
      {300, "ac02"},
      {~0ull, "ffffffffffffffffff01"},
  };
  for (const auto& [value, hex] : cases) {
    Bytes out;
    append_varint(out, value);
    EXPECT_EQ(to_hex(out), hex);
    // The size computed separately has to match what is written, also at the step from 127 to 128,
    // where a second byte begins.
    EXPECT_EQ(varint_size(value), out.size());
  }
}

}  // namespace
