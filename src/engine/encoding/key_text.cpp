#include "engine/encoding/key_text.h"

#include "engine/crypto/ed25519.h"
#include "engine/encoding/base64.h"

namespace kqs::engine {

namespace {

template <class Fixed>
std::optional<Fixed> decode_exact(std::string_view text) {
  std::optional<SecretBytes> bytes = base64_decode(text, Base64Alphabet::Standard);
  if (!bytes || bytes->size() != Fixed::size()) return std::nullopt;
  return Fixed(bytes->data());
}

bool key_text_length(std::string_view text) {
  return text.size() == 43 || text.size() == 44;
}

}  // namespace

std::optional<Curve25519PublicKey> parse_curve25519_key_text(std::string_view text) {
  if (!key_text_length(text)) return std::nullopt;
  return decode_exact<Curve25519PublicKey>(text);
}

std::optional<Ed25519PublicKey> parse_ed25519_key_text(std::string_view text) {
  std::optional<Ed25519PublicKey> key = decode_ed25519_key_text(text);
  if (!key || !ed25519_point_decodes(*key)) return std::nullopt;
  return key;
}

std::optional<Ed25519PublicKey> decode_ed25519_key_text(std::string_view text) {
  if (!key_text_length(text)) return std::nullopt;
  return decode_exact<Ed25519PublicKey>(text);
}

std::optional<Ed25519Signature> parse_ed25519_signature_text(std::string_view text) {
  return decode_exact<Ed25519Signature>(text);
}

}  // namespace kqs::engine
