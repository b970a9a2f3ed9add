// The key representation users type: known texts from an independent
// base58 (vectors/make_recovery_vectors.py), round trips, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/error.h"
#include "engine/recovery/recovery_key.h"
#include "recovery_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;
using kqs::test::failure_of;
using kqs::test::from_hex;
using kqs::test::text_of;
using kqs::test::to_hex;

namespace {

// The representation cases: those with `text`, plus the secret-storage key.
std::vector<std::pair<std::string, std::string>> known_keys() {
  // Keeps the order of the vector file, which matters because the refusal test picks its key by
  // position.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : kqs::test::load_vectors("recovery_vectors.txt")) {
    // A case with neither member adds nothing to the list, and one with both would add two pairs
    // for the same key.
    if (c.count("text")) out.emplace_back(c.at("key"), c.at("text"));
    if (c.count("key_text")) out.emplace_back(c.at("key"), c.at("key_text"));
  }
  return out;
}

std::string hex_of(const RecoveryKey& key) {
  return to_hex(ByteView(key.data(), key.size()));
}

std::string without_spaces(std::string text) {
  // Removes just the space character, the one that separates the groups in an encoded key; tabs
  // and line breaks would stay.
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

}  // namespace

TEST(RecoveryKey, EncodesAndDecodesTheKnownTexts) {
  const auto keys = known_keys();
  // Fatal, since with an empty list the loop below would pass without checking a single key.
  ASSERT_EQ(keys.size(), 4u);
  for (const auto& [hex, text] : keys) {
    const RecoveryKey key(from_hex(hex).data());
    EXPECT_EQ(text_of(encode_recovery_key(key)), text);
    EXPECT_EQ(hex_of(decode_recovery_key(text)), hex);
    // Whitespace of any kind, anywhere, is ignored.
    EXPECT_EQ(hex_of(decode_recovery_key(without_spaces(text))), hex);
    // Puts a tab in front, a line break and a space after the twentieth character, and a carriage
    // return and line feed at the end, none of them at a usual group boundary except by chance.
    EXPECT_EQ(hex_of(decode_recovery_key("\t" + without_spaces(text).insert(20, "\n ") +
                                         "\r\n")),
              hex);
  }
}

TEST(RecoveryKey, RoundTripsRandomKeys) {
  for (int i = 0; i < 50; ++i) {
    RecoveryKey key;
    // A fixed pattern, so a failure repeats on every run. The cast keeps the low byte: for i = 2
    // and b = 2 the sum is 74 + 202 = 276, stored as 20. The first key starts with a zero byte.
    for (std::size_t b = 0; b < key.size(); ++b)
      key[b] = static_cast<std::uint8_t>(i * 37 + b * 101);
    const std::string text = text_of(encode_recovery_key(key));
    EXPECT_EQ(text.size(), kRecoveryKeyTextSize);
    // The fixed prefix bytes lead the encoded number, so the first two characters come out the
    // same whatever the key is.
    EXPECT_EQ(text.substr(0, 2), "Es");
    EXPECT_TRUE(decode_recovery_key(text).equals(key));
  }
}

TEST(RecoveryKey, RefusesWithTheErrorOfEachFault) {
  const std::string good = known_keys().at(2).second;  // the 0x20..0x3f key
  const auto& wrong = kqs::test::recovery_case("wrong_prefix");
  // The good text has 59 characters: twelve groups of four and eleven spaces. So substr(0, 58)
  // cuts the last character, and substr(5) drops the first group with its space.
  const struct {
    const char* name;
    std::string text;
    ErrorCode code;
  } cases[] = {
      {"letter O (not in base58)", "EsTO" + good.substr(4), ErrorCode::BadKeyCharacter},
      {"digit 0", good.substr(0, 58) + "0", ErrorCode::BadKeyCharacter},
      {"non-breaking space", good.substr(0, 4) + "\xc2\xa0" + good.substr(5),
       ErrorCode::BadKeyCharacter},
      {"empty", "", ErrorCode::BadKeyLength},
      {"only spaces", "   ", ErrorCode::BadKeyLength},
      {"a group missing", good.substr(5), ErrorCode::BadKeyLength},
      {"a character more", good + "z", ErrorCode::BadKeyLength},
      {"leading 1 (a zero byte)", "1" + good.substr(0, 58), ErrorCode::BadKeyLength},
      {"other prefix", wrong.at("wrong_prefix"), ErrorCode::BadKeyPrefix},
      {"parity byte changed", wrong.at("wrong_parity"), ErrorCode::BadKeyParity},
  };
  for (const auto& c : cases) {
    // The names are printed on failure, and each fault must give its own code, not merely some
    // refusal.
    EXPECT_EQ(failure_of([&] { decode_recovery_key(c.text); }), c.code) << c.name;
  }
}
