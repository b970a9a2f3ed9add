#ifndef KQS_ENGINE_CRYPTO_ED25519_H
#define KQS_ENGINE_CRYPTO_ED25519_H

#include "engine/bytes.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine {

using Ed25519Seed = SecretArray<kEd25519SeedSize>;
using Ed25519ExpandedKey = SecretArray<kEd25519ExpandedSize>;

/// An Ed25519 key pair held in one of two secret forms:
/// - Normal: the 32-byte seed of RFC 8032, from which scalar, nonce prefix
///   and public key follow by SHA-512;
/// - Expanded: 64 bytes, the secret scalar (clamped before use) then the
///   nonce prefix, kept exactly as given so that it can be written back
///   unchanged.
/// Key pairs made here are always Normal.
class Ed25519KeyPair {
 public:
  enum class Form { Normal, Expanded };

  static Ed25519KeyPair generate();
  static Ed25519KeyPair from_seed(const Ed25519Seed& seed);
  static Ed25519KeyPair from_expanded(const Ed25519ExpandedKey& expanded);

  Ed25519KeyPair clone() const;

  Form form() const noexcept { return form_; }
  /// The seed; only meaningful for the Normal form.
  const Ed25519Seed& seed() const noexcept { return seed_; }
  /// The 64 bytes as given; only meaningful for the Expanded form.
  const Ed25519ExpandedKey& expanded() const noexcept { return expanded_; }
  const Ed25519PublicKey& public_key() const noexcept { return public_key_; }

  Ed25519Signature sign(ByteView message) const;

 private:
  Ed25519KeyPair() = default;
  Ed25519Signature sign_expanded(ByteView message) const;

  Form form_ = Form::Normal;
  Ed25519Seed seed_;               // Normal
  SecretArray<64> sodium_secret_;  // Normal: libsodium's secret key, seed || public key
  Ed25519ExpandedKey expanded_;    // Expanded: as given
  SecretArray<32> scalar_;         // Expanded: the clamped scalar reduced mod L
  Ed25519PublicKey public_key_;
};

/// Strict Ed25519 verification: refuses S >= L, a small-order R or public key,
/// a non-canonical public key, and compares R in encoded form.
bool ed25519_verify(const Ed25519PublicKey& key, ByteView message,
                    const Ed25519Signature& signature) noexcept;

/// True when the 32 bytes decode to a point of the curve as RFC 8032
/// section 5.1.3 decodes them: y below p, an x for that y, and no sign bit
/// on x = 0. Small-order points decode too; strict verification is what
/// refuses them.
bool ed25519_point_decodes(const Ed25519PublicKey& key) noexcept;

}  // namespace kqs::engine

#endif
