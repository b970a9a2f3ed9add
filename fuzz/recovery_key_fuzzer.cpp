// Drives the reading of a typed key. Checks: no crash or overread; only the
// four typed-key errors; and a text that reads is the key's own text up to
// whitespace (base58 has one spelling per byte string), so writing the key
// back gives the same characters.
//
// Input: the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/recovery/recovery_key.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;

namespace {

std::string without_whitespace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const RecoveryKey key = decode_recovery_key(text);
    const SecretBytes written = encode_recovery_key(key);
    const std::string_view again(reinterpret_cast<const char*>(written.data()),
                                 written.size());
    if (without_whitespace(again) != without_whitespace(text)) __builtin_trap();
    if (!decode_recovery_key(again).equals(key)) __builtin_trap();
  } catch (const Error& e) {
    switch (e.code()) {
      case ErrorCode::BadKeyCharacter:
      case ErrorCode::BadKeyLength:
      case ErrorCode::BadKeyPrefix:
      case ErrorCode::BadKeyParity:
        break;
      default:
        __builtin_trap();
    }
  }
  return 0;
}
