#ifndef KQS_ENGINE_ENCODING_KEY_TEXT_H
#define KQS_ENGINE_ENCODING_KEY_TEXT_H

#include <optional>
#include <string_view>

#include "engine/bytes.h"

namespace kqs::engine {

/// A Curve25519 public key as text: 43 or 44 characters (checked before
/// decoding) of standard base64 with optional "=", decoding to exactly 32
/// bytes. Every 32-byte value is a key.
std::optional<Curve25519PublicKey> parse_curve25519_key_text(std::string_view text);

/// An Ed25519 public key as text: as a Curve25519 key text, and the 32 bytes
/// must decompress to a curve point.
std::optional<Ed25519PublicKey> parse_ed25519_key_text(std::string_view text);

/// The 32 bytes of an Ed25519 public key text, by the rules above but without
/// the point check, for callers that make it themselves (or learn its result
/// otherwise) later.
std::optional<Ed25519PublicKey> decode_ed25519_key_text(std::string_view text);

/// An Ed25519 signature as text: standard base64 with optional "=" of any
/// length that decodes to exactly 64 bytes. Its content is not examined.
std::optional<Ed25519Signature> parse_ed25519_signature_text(std::string_view text);

}  // namespace kqs::engine

#endif
