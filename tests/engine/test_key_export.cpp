// Key export files: a file written by an independent implementation
// (vectors/make_recovery_vectors.py), round trips, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/encoding/base64.h"
#include "engine/error.h"
#include "engine/recovery/export_armour.h"
#include "engine/recovery/key_export.h"
#include "recovery_test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;
using kqs::test::failure_of;
using kqs::test::from_hex;
using kqs::test::recovery_case;
using kqs::test::text_of;
using kqs::test::to_hex;

namespace {

// Reads, writes and damages passphrase-protected export files, starting from one known file that
// is loaded once and shared. A file is a text armour around a base64 blob, and the blob holds a
// version byte, 16 bytes of salt, 16 of IV, a 4-byte round count, the ciphertext and a MAC. Tests
// of the layout edit the text directly, while tests of the contents go through edited_file, which
// unwraps, changes and wraps again. Expected values come from the vector case "rounds".
const std::string& known_file() {
  static const std::string text = kqs::test::vector_file("recovery_key_export.txt");
  return text;
}

// The vector stores the passphrase as hex, so it is handled as raw bytes and not as text.
Bytes passphrase() { return from_hex(recovery_case("rounds").at("passphrase")); }

// The search resumes after the inserted text. Replacing "\n" by "\r\n" would otherwise find its
// own newline again and never end. For the same reason `from` must not be empty.
std::string replace_all(std::string text, const std::string& from,
                        const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The file with its blob changed by `edit` and wrapped again.
template <class Edit>
std::string edited_file(Edit&& edit) {
  // Wrapping the changed blob again gives a well-formed armour, so a refusal comes from the blob
  // and not from the text around it.
  Bytes blob = unwrap_export(known_file());
  edit(blob);
  return wrap_export(blob);
}

}  // namespace

TEST(KeyExport, ReadsTheKnownFileInEveryLayoutReadersMeet) {
  const auto& c = recovery_case("rounds");
  const std::string& file = known_file();
  // Newline replacements apply to the whole text, so the header and footer lines get the carriage
  // returns and blanks too.
  const std::string layouts[] = {
      file,
      replace_all(file, "\n", "\r\n"),                        // CRLF
      file.substr(0, file.size() - 1),                        // no final newline
      "exported by a client\n\n" + file + "trailing text\n",  // text around the block
      replace_all(file, "\n", " \n\t"),                       // blanks around lines
      replace_all(file, "=", ""),                             // no padding
      replace_all(file, "/", "/\n"),                          // other line lengths
  };
  for (const std::string& text : layouts) {
    const SecretBytes plaintext = read_key_export(text, passphrase());
    EXPECT_EQ(to_hex(ByteView(plaintext.data(), plaintext.size())), c.at("plaintext"));
  }
}

TEST(KeyExport, WritesByteForByteWhatTheIndependentWriterWrote) {
  const auto& c = recovery_case("rounds");
  // Salt and IV are normally fresh for each file. Fixing them makes the output repeatable, which a
  // byte-for-byte comparison needs.
  ExportNonces nonces;
  const Bytes salt = from_hex(c.at("salt")), iv = from_hex(c.at("iv"));
  // The copy is bounded by the vector's length, so its salt and IV must not be longer than the
  // arrays they fill.
  std::copy(salt.begin(), salt.end(), nonces.salt.begin());
  std::copy(iv.begin(), iv.end(), nonces.iv.begin());
  EXPECT_EQ(
      write_key_export(from_hex(c.at("plaintext")), passphrase(),
                       static_cast<std::uint32_t>(std::stoul(c.at("rounds"))), nonces),
      known_file());
}

TEST(KeyExport, RoundTripsWithFreshNonces) {
  for (const std::string plaintext :
       {std::string("[]"), std::string(1000, 'x'), std::string()}) {
    // Ten rounds keep the key derivation short; the count is stored in the file, so the reader
    // needs no hint of it.
    const std::string a =
        write_key_export(ByteView(plaintext), ByteView(std::string_view("pw")), 10);
    const std::string b =
        write_key_export(ByteView(plaintext), ByteView(std::string_view("pw")), 10);
    EXPECT_NE(a, b);  // salt and IV are fresh
    EXPECT_EQ(text_of(read_key_export(a, ByteView(std::string_view("pw")))), plaintext);
    const Bytes blob = unwrap_export(a);
    // The IV starts at offset 17, after the version byte and the salt. It is big-endian, so its
    // byte 8 holds bits 63 to 56, and 0x80 there selects bit 63.
    EXPECT_EQ(blob[17 + 8] & 0x80, 0) << "bit 63 of the IV";
    // The ciphertext is as long as the plaintext, with no padding, so an empty plaintext gives a
    // blob of exactly the minimum size.
    EXPECT_EQ(blob.size(), kExportMinimumSize + plaintext.size());
    // The cap of 10 equals the file's own round count and must still let it through; the 64 asks
    // for spare capacity.
    const SecretBytes padded =
        read_key_export(a, ByteView(std::string_view("pw")), 10, 64);
    EXPECT_EQ(text_of(padded), plaintext);
    EXPECT_GE(padded.capacity(), plaintext.size() + 64);
  }
}

TEST(KeyExport, RefusesWithTheErrorOfEachFault) {
  const std::string& file = known_file();
  // The offset just past the header line, used below to cut the header off.
  const std::size_t body = file.find('\n') + 1;
  // Faults that only the MAC can notice give WrongPassphrase, as a wrong key and altered data look
  // the same to it. The truncated blob belongs here too: it is still long enough, but its last 32
  // bytes are no longer the MAC. Faults visible in the armour, the version or the size give
  // BadMessage. Offsets 33 to 36 hold the round count.
  const struct {
    const char* name;
    std::string text;
    Bytes passphrase;
    ErrorCode code;
  } cases[] = {
      {"wrong passphrase", file, kqs::test::bytes_of("correct horse battery staple"),
       ErrorCode::WrongPassphrase},
      {"flipped ciphertext byte", edited_file([](Bytes& b) { b[40] ^= 1; }), passphrase(),
       ErrorCode::WrongPassphrase},
      {"flipped MAC byte", edited_file([](Bytes& b) { b.back() ^= 0x80; }), passphrase(),
       ErrorCode::WrongPassphrase},
      {"flipped salt byte", edited_file([](Bytes& b) { b[1] ^= 1; }), passphrase(),
       ErrorCode::WrongPassphrase},
      {"truncated blob", edited_file([](Bytes& b) { b.resize(b.size() - 1); }),
       passphrase(), ErrorCode::WrongPassphrase},
      {"shorter than header and MAC", edited_file([](Bytes& b) { b.resize(68); }),
       passphrase(), ErrorCode::BadMessage},
      {"file cut before the footer", file.substr(0, file.size() / 2), passphrase(),
       ErrorCode::BadMessage},
      {"no header", file.substr(body), passphrase(), ErrorCode::BadMessage},
      {"character outside base64", replace_all(file, "AQAB", "AQ*B"), passphrase(),
       ErrorCode::BadMessage},
      {"version 2", edited_file([](Bytes& b) { b[0] = 2; }), passphrase(),
       ErrorCode::BadMessage},
      {"zero rounds",
       edited_file([](Bytes& b) { std::fill(b.begin() + 33, b.begin() + 37, 0); }),
       passphrase(), ErrorCode::BadMessage},
      {"rounds over the cap",
       edited_file([](Bytes& b) { std::fill(b.begin() + 33, b.begin() + 37, 0xff); }),
       passphrase(), ErrorCode::TooManyRounds},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { read_key_export(c.text, c.passphrase); }), c.code)
        << c.name;
  }
}

TEST(KeyExport, RoundsCapIsTheCallersAndCheckedBeforeDerivation) {
  // 1000 rounds in the known file: a cap just below refuses it, one at it
  // reads it.
  EXPECT_EQ(failure_of([&] { read_key_export(known_file(), passphrase(), 999); }),
            ErrorCode::TooManyRounds);
  EXPECT_FALSE(failure_of([&] { read_key_export(known_file(), passphrase(), 1000); }));
  // 2^32 - 1 rounds would take hours; the refusal is immediate whatever the
  // passphrase, since no derivation runs.
  const std::string hostile =
      edited_file([](Bytes& b) { std::fill(b.begin() + 33, b.begin() + 37, 0xff); });
  // The empty passphrase is wrong for this file and its MAC no longer fits either. Getting
  // TooManyRounds and not WrongPassphrase shows that the cap is compared first.
  EXPECT_EQ(failure_of([&] { read_key_export(hostile, Bytes()); }),
            ErrorCode::TooManyRounds);
}
