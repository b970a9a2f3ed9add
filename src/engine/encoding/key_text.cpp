/*
 * Turns base64 text into fixed-size keys and signatures through one template, whose result type
 * sets the byte count the decoder must produce. Key texts pass a length check first; the parsed
 * Ed25519 key then also has to be a curve point.
 */
#include "engine/encoding/key_text.h"

#include "engine/crypto/ed25519.h"
#include "engine/encoding/base64.h"

namespace kqs::engine {

namespace {

// Keys and signatures are public: the table decoder does, several times
// faster than the constant-time one, what that one does.
template <class Fixed>
std::optional<Fixed> decode_exact(std::string_view text) {
  Fixed out;
  if (!base64_decode_public_exact(text, Base64Alphabet::Standard, out.data(), out.size())) {
    return std::nullopt;
  }
  return out;
}

// 32 bytes are 256 bits, so 43 characters of 6 bits, or 44 with one "=". An unpadded 44 would give
// 33 bytes, which decode_exact refuses.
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
