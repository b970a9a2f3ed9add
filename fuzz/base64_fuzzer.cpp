// Decodes arbitrary text with every base64 form: no crash, no read past the
// input, the fast and the constant-time decoders agree, and whatever decodes
// re-encodes to a text that decodes the same.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/encoding/base64.h"

using namespace kqs::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Base64Alphabet alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
    auto bytes = base64_decode(text, alphabet);
    // The fast decoder must agree with the constant-time one on every input.
    auto fast = base64_decode_public(text, alphabet);
    if (bytes.has_value() != fast.has_value()) __builtin_trap();
    if (!bytes) continue;
    if (fast->size() != bytes->size() ||
        std::memcmp(fast->data(), bytes->data(), bytes->size()) != 0) {
      __builtin_trap();
    }
    const Base64Output form = alphabet == Base64Alphabet::Standard ? Base64Output::Unpadded
                                                                   : Base64Output::UrlUnpadded;
    const std::string again = base64_encode(ByteView(bytes->data(), bytes->size()), form);
    auto round = base64_decode(again, alphabet);
    if (!round || round->size() != bytes->size() ||
        std::memcmp(round->data(), bytes->data(), bytes->size()) != 0) {
      __builtin_trap();
    }
  }
  if (auto strict = base64_decode_strict(text)) {
    if (text.find('=') != std::string_view::npos) __builtin_trap();
  }
  return 0;
}
