// Drives the reading of a key export file under a fixed passphrase, with a
// round cap of 64 so that every input is cheap. Checks: no crash or
// overread; only the errors of a damaged file, a wrong passphrase or too
// many rounds; a file that reads gives, written again with its own round
// count, a file that reads to the same plaintext.
//
// Input: the file text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/recovery/export_armour.h"
#include "engine/recovery/key_export.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ByteView passphrase(std::string_view("fuzz"));
  try {
    const SecretBytes plaintext = read_key_export(text, passphrase, 64);
    const Bytes blob = unwrap_export(text);
    const std::uint32_t rounds = (std::uint32_t{blob[33]} << 24) |
                                 (std::uint32_t{blob[34]} << 16) |
                                 (std::uint32_t{blob[35]} << 8) | blob[36];
    const std::string again = write_key_export(
        ByteView(plaintext.data(), plaintext.size()), passphrase, rounds);
    const SecretBytes reread = read_key_export(again, passphrase, 64);
    if (reread.size() != plaintext.size() ||
        (!plaintext.empty() &&
         std::memcmp(reread.data(), plaintext.data(), plaintext.size()) != 0)) {
      __builtin_trap();
    }
  } catch (const Error& e) {
    switch (e.code()) {
      case ErrorCode::BadMessage:
      case ErrorCode::WrongPassphrase:
      case ErrorCode::TooManyRounds:
        break;
      default:
        __builtin_trap();
    }
  }
  return 0;
}
