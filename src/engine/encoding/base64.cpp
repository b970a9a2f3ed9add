#include "engine/encoding/base64.h"

#include <sodium.h>

namespace kqs::engine {

namespace {

int sodium_variant(Base64Output output) {
  switch (output) {
    case Base64Output::Unpadded: return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Output::Padded: return sodium_base64_VARIANT_ORIGINAL;
    case Base64Output::UrlUnpadded: return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}

// Decodes unpadded text; libsodium's decoder is constant time per character
// and refuses stray characters and non-zero leftover bits.
std::optional<SecretBytes> decode_unpadded(std::string_view text, int variant) {
  if (text.size() % 4 == 1) return std::nullopt;
  SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, variant) != 0) {
    return std::nullopt;
  }
  out.truncate(length);
  return out;
}

}  // namespace

std::size_t base64_encoded_length(std::size_t bytes, Base64Output output) noexcept {
  // sodium_base64_ENCODED_LEN counts a terminating NUL.
  return sodium_base64_ENCODED_LEN(bytes, sodium_variant(output)) - 1;
}

std::string base64_encode(ByteView bytes, Base64Output output) {
  std::string text(base64_encoded_length(bytes.size(), output) + 1, '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_variant(output));
  text.pop_back();
  return text;
}

SecretBytes base64_encode_secret(ByteView bytes, Base64Output output) {
  const std::size_t length = base64_encoded_length(bytes.size(), output);
  SecretBytes text(length + 1);
  sodium_bin2base64(reinterpret_cast<char*>(text.data()), text.size(), bytes.data(),
                    bytes.size(), sodium_variant(output));
  text.truncate(length);
  return text;
}

std::optional<SecretBytes> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  std::size_t unpadded = text.size();
  while (unpadded > 0 && text[unpadded - 1] == '=') --unpadded;
  const std::size_t padding = text.size() - unpadded;
  if (padding > 0) {
    // A padded encoding carries 4 - (n mod 4) "=" after n characters; fewer
    // are tolerated, more (or "=" after a complete group) are not.
    const std::size_t remainder = unpadded % 4;
    if (remainder < 2 || padding > 4 - remainder) return std::nullopt;
  }
  return decode_unpadded(text.substr(0, unpadded),
                         alphabet == Base64Alphabet::Standard
                             ? sodium_base64_VARIANT_ORIGINAL_NO_PADDING
                             : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<SecretBytes> base64_decode_strict(std::string_view text) {
  return decode_unpadded(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

}  // namespace kqs::engine
