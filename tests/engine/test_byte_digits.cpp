// The fixed-work decimal formatter and parser of one record byte: every
// value both ways, and the texts JSON's grammar or the byte range refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pickle/byte_digits.h"
#include "pickle/json_writer.h"

using kqs::pickle::format_byte;
using kqs::pickle::parse_byte;

TEST(ByteDigits, EveryByteFormatsAndParsesBack) {
  for (int b = 0; b < 256; ++b) {
    const auto text = format_byte(static_cast<std::uint8_t>(b));
    std::string written;
    for (std::uint32_t i = 0; i < text.length; ++i)
      written += static_cast<char>(text.chars >> (8 * i));
    EXPECT_EQ(written, std::to_string(b) + ",");

    // Followed by each separator a record may hold next.
    for (const char* after : {",", "]", " ", "\n"}) {
      const std::string input = std::to_string(b) + after + "xxx";
      const auto number = parse_byte(input.c_str());
      EXPECT_TRUE(number.valid) << input;
      EXPECT_EQ(number.value, static_cast<std::uint32_t>(b)) << input;
      EXPECT_EQ(number.length, std::to_string(b).size()) << input;
    }
  }
}

TEST(ByteDigits, SixteenAtOnceGiveTheTextsOfOne) {
  for (int start = 0; start < 256; start += 16) {
    std::uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>((start + i * 17) % 256);
    std::uint32_t chars[16];
    std::uint8_t length[16];
    kqs::pickle::format_16_bytes(block, chars, length);
    for (int i = 0; i < 16; ++i) {
      const auto one = format_byte(block[i]);
      EXPECT_EQ(length[i], one.length) << int(block[i]);
      // Only the characters of the text count; what follows is overwritten.
      const std::uint32_t mask = one.length == 4 ? ~0u : (1u << (8 * one.length)) - 1;
      EXPECT_EQ(chars[i] & mask, one.chars & mask) << int(block[i]);
    }
  }
}

TEST(ByteDigits, RefusesWhatIsNoByteNumber) {
  const char* refused[] = {
      "00,", "01,", "007,", "256,", "999,", "1000", "2550", ",1,",
      "-1,", "+1,", "a,",   " 1,",  "]",    "",     "/,",   ":,",
  };
  for (const char* text : refused) {
    const std::string input = std::string(text) + std::string(4, '\0');
    EXPECT_FALSE(parse_byte(input.c_str()).valid) << '"' << text << '"';
  }
}

// Secret and public byte strings are written alike, at every length around
// the writer's 16-byte blocks and its flushes to the buffer.
TEST(ByteDigits, SecretAndPublicArraysAreTheSameText) {
  for (std::size_t size : {0, 1, 15, 16, 17, 32, 63, 64, 65, 200, 1000}) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const kqs::engine::ByteView view(bytes.data(), bytes.size());
    kqs::pickle::JsonWriter secret, open;
    secret.bytes(view);
    open.public_bytes(view);
    std::string expected = "[";
    for (std::size_t i = 0; i < size; ++i) expected += (i ? "," : "") + std::to_string(bytes[i]);
    expected += "]";
    const auto a = secret.take(), b = open.take();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()), a.size()), expected) << size;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), expected) << size;
  }
}
