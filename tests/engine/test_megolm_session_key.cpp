// The two session key forms: layout, round trip, and every reason the
// readers refuse a key.
#include <gtest/gtest.h>

#include <string>

#include "engine/crypto/ed25519.h"
#include "engine/error.h"
#include "engine/megolm/session_key.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using kqs::test::to_hex;

namespace {

Bytes bytes_of(const SecretBytes& secret) {
  return Bytes(secret.data(), secret.data() + secret.size());
}

Ratchet sample_ratchet() {
  RatchetBytes inner;
  // Seven shares no factor with 256, so the low bytes of i * 7 do not repeat within the first 256
  // positions; a ratchet part that is shifted or swapped shows up in the comparison.
  for (std::size_t i = 0; i < inner.size(); ++i)
    inner[i] = static_cast<std::uint8_t>(i * 7);
  // The counter has four different bytes, so a wrong byte order cannot pass: the layout test
  // expects 01 02 03 04 right after the version byte.
  return Ratchet(std::move(inner), 0x01020304);
}

// 32 bytes that do not decode to a curve point (y = 2 has no x).
const Ed25519PublicKey kNotAPoint = [] {
  Ed25519PublicKey key;
  key.bytes[0] = 2;
  return key;
}();

// Runs a reader that is expected to throw and hands back the code of its Error. If the reader
// returns normally, the failure is recorded with the accepted bytes and CounterExhausted is
// returned, a code that no case here expects, so the caller's comparison fails and prints the case
// name too.
template <class Parse>
ErrorCode failure_of(Parse parse, const Bytes& bytes) {
  try {
    parse(ByteView(bytes));
  } catch (const Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "accepted " << to_hex(bytes);
  return ErrorCode::CounterExhausted;
}

}  // namespace

TEST(MegolmSessionKey, FormsShareOneLayoutAndRoundTrip) {
  const Ratchet ratchet = sample_ratchet();
  const Ed25519KeyPair signing = Ed25519KeyPair::generate();
  const Bytes sharing = bytes_of(write_session_sharing(ratchet, signing));
  const Bytes exported = bytes_of(write_session_export(ratchet, signing.public_key()));

  // 229 is 1 version byte, 4 index bytes, 128 ratchet bytes, 32 key bytes and 64 signature bytes;
  // the export form has no signature, hence 165. Both are ASSERTs because the offsets used below
  // depend on these sizes.
  ASSERT_EQ(sharing.size(), 229u);
  ASSERT_EQ(exported.size(), 165u);
  EXPECT_EQ(to_hex(ByteView(sharing.data(), 5)), "0201020304");
  EXPECT_EQ(exported[0], 1);
  EXPECT_TRUE(std::equal(exported.begin() + 1, exported.end(), sharing.begin() + 1));
  EXPECT_EQ(to_hex(ByteView(sharing.data() + 133, 32)),
            to_hex(signing.public_key().view()));
  // The signature covers the 165 bytes before it, version byte included.
  EXPECT_TRUE(ed25519_verify(signing.public_key(), ByteView(sharing.data(), 165),
                             Ed25519Signature(sharing.data() + 165)));

  for (const SessionKey& key :
       {parse_session_sharing(sharing), parse_session_export(exported)}) {
    EXPECT_EQ(key.ratchet.counter(), 0x01020304u);
    EXPECT_TRUE(key.ratchet.inner().equals(ratchet.inner()));
    EXPECT_EQ(key.signing_key, signing.public_key());
  }
}

TEST(MegolmSessionKey, ExportReaderIgnoresBytesAfterTheKey) {
  const Ed25519KeyPair signing = Ed25519KeyPair::generate();
  Bytes exported = bytes_of(write_session_export(sample_ratchet(), signing.public_key()));
  exported.insert(exported.end(), {0xde, 0xad});
  EXPECT_EQ(parse_session_export(exported).ratchet.counter(), 0x01020304u);
}

TEST(MegolmSessionKey, SharingReaderRefusesBadKeys) {
  const Ed25519KeyPair signing = Ed25519KeyPair::generate();
  const Bytes good = bytes_of(write_session_sharing(sample_ratchet(), signing));
  auto changed = [&](std::size_t at) {
    Bytes bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  Bytes foreign_point = good;
  std::copy(kNotAPoint.bytes.begin(), kNotAPoint.bytes.end(),
            foreign_point.begin() + 133);
  Bytes longer = good;
  longer.push_back(0);

  // The offsets pick the part that changes: 4 is the last index byte, 100 lies in the ratchet (5
  // to 132) and 200 in the signature (165 to 228). The foreign point breaks the signature as well,
  // yet BadKey is expected, so the key must be decoded before the signature is judged.
  const struct {
    const char* name;
    Bytes bytes;
    ErrorCode code;
  } cases[] = {
      {"empty", Bytes(), ErrorCode::BadKey},
      {"one byte short", Bytes(good.begin(), good.end() - 1), ErrorCode::BadKey},
      {"one byte long", longer, ErrorCode::BadKey},
      {"export form",
       bytes_of(write_session_export(sample_ratchet(), signing.public_key())),
       ErrorCode::BadKey},
      {"version 3",
       [&] {
         Bytes b = good;
         b[0] = 3;
         return b;
       }(),
       ErrorCode::BadKey},
      {"key not a point", foreign_point, ErrorCode::BadKey},
      {"index changed", changed(4), ErrorCode::BadSignature},
      {"ratchet changed", changed(100), ErrorCode::BadSignature},
      {"signature changed", changed(200), ErrorCode::BadSignature},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(parse_session_sharing, c.bytes), c.code) << c.name;
  }
}

TEST(MegolmSessionKey, ExportReaderRefusesBadKeys) {
  const Ed25519KeyPair signing = Ed25519KeyPair::generate();
  const Bytes good =
      bytes_of(write_session_export(sample_ratchet(), signing.public_key()));
  Bytes foreign_point = good;
  std::copy(kNotAPoint.bytes.begin(), kNotAPoint.bytes.end(),
            foreign_point.begin() + 133);
  // The sharing form is longer than an export and this reader accepts trailing bytes, so it is the
  // version byte, 2 instead of 1, that has to refuse it.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", Bytes()},
      {"one byte short", Bytes(good.begin(), good.end() - 1)},
      {"sharing form", bytes_of(write_session_sharing(sample_ratchet(), signing))},
      {"key not a point", foreign_point},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(parse_session_export, c.bytes), ErrorCode::BadKey) << c.name;
  }
}
