// Decodes arbitrary text with every base64 form: no crash, no read past the
// input, the fast and the constant-time decoders agree with each other and
// with libsodium's decoder, whatever decodes
// re-encodes to a text that decodes the same, the constant-time encoder
// writes exactly what the table encoder writes, and the key and signature
// text parsers accept exactly the texts of the right length that decode to
// the right number of bytes.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/crypto/init.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"

using namespace kqs::engine;

namespace {

void check_secret_encoder(const SecretBytes& bytes) {
  const ByteView view(bytes.data(), bytes.size());
  for (Base64Output form :
       {Base64Output::Unpadded, Base64Output::Padded, Base64Output::UrlUnpadded}) {
    const std::string table = base64_encode(view, form);
    const SecretBytes secret = base64_encode_secret(view, form);
    if (secret.size() != table.size() ||
        std::memcmp(secret.data(), table.data(), table.size()) != 0) {
      __builtin_trap();
    }
  }
}

void check_key_texts(std::string_view text) {
  const auto bytes = base64_decode(text, Base64Alphabet::Standard);
  const bool key_length = text.size() == 43 || text.size() == 44;
  const bool key_bytes = key_length && bytes && bytes->size() == 32;
  if (parse_curve25519_key_text(text).has_value() != key_bytes) __builtin_trap();
  // An Ed25519 key must also be a curve point: never accepted where a
  // Curve25519 key text is not.
  if (parse_ed25519_key_text(text) && !key_bytes) __builtin_trap();
  const bool signature_bytes = bytes && bytes->size() == 64;
  if (parse_ed25519_signature_text(text).has_value() != signature_bytes) __builtin_trap();
}

// libsodium decodes text without "=" and without bytes above 0x7F (which
// it reads as signed chars) the same way.
void check_against_libsodium(std::string_view text, Base64Alphabet alphabet,
                             const std::optional<SecretBytes>& bytes) {
  for (const char c : text) {
    if (c == '=' || static_cast<unsigned char>(c) >= 0x80) return;
  }
  std::vector<unsigned char> out(text.size() + 3);
  std::size_t size = 0;
  const int variant = alphabet == Base64Alphabet::Standard
                          ? sodium_base64_VARIANT_ORIGINAL_NO_PADDING
                          : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  const bool decoded = sodium_base642bin(out.data(), out.size(), text.data(), text.size(),
                                         nullptr, &size, nullptr, variant) == 0;
  if (decoded != bytes.has_value()) __builtin_trap();
  if (decoded && (size != bytes->size() ||
                  (size != 0 && std::memcmp(out.data(), bytes->data(), size) != 0))) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!initialise_crypto()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Base64Alphabet alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
    auto bytes = base64_decode(text, alphabet);
    // The fast decoder must agree with the constant-time one on every input.
    auto fast = base64_decode_public(text, alphabet);
    if (bytes.has_value() != fast.has_value()) __builtin_trap();
    check_against_libsodium(text, alphabet, bytes);
    if (!bytes) continue;
    if (fast->size() != bytes->size() ||
        std::memcmp(fast->data(), bytes->data(), bytes->size()) != 0) {
      __builtin_trap();
    }
    check_secret_encoder(*bytes);
    const Base64Output form = alphabet == Base64Alphabet::Standard ? Base64Output::Unpadded
                                                                   : Base64Output::UrlUnpadded;
    const std::string again = base64_encode(bytes->view(), form);
    auto round = base64_decode(again, alphabet);
    if (!round || round->size() != bytes->size() ||
        std::memcmp(round->data(), bytes->data(), bytes->size()) != 0) {
      __builtin_trap();
    }
  }
  if (auto strict = base64_decode_strict(text)) {
    if (text.find('=') != std::string_view::npos) __builtin_trap();
  }
  check_key_texts(text);
  return 0;
}
