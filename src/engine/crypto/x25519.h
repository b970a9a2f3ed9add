#ifndef KQS_ENGINE_CRYPTO_X25519_H
#define KQS_ENGINE_CRYPTO_X25519_H

#include "engine/bytes.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine {

/// An X25519 private key as stored: 32 random bytes, clamped only when used.
using Curve25519SecretKey = SecretArray<kCurve25519KeySize>;
/// The raw X25519 output.
using SharedSecret = SecretArray<32, struct SharedSecretTag>;

struct Curve25519KeyPair {
  Curve25519SecretKey secret;
  Curve25519PublicKey public_key;

  static Curve25519KeyPair generate();
  static Curve25519KeyPair from_secret(Curve25519SecretKey secret);
  Curve25519KeyPair clone() const { return {secret.clone(), public_key}; }
};

Curve25519SecretKey generate_curve25519_secret();

/// X25519(secret, 9): the public key of `secret`.
Curve25519PublicKey curve25519_public_key(const Curve25519SecretKey& secret) noexcept;

/// X25519(secret, peer). Throws Error(NonContributoryKey) when the output is
/// all zero, which a low-order peer key forces whatever our secret is.
SharedSecret x25519(const Curve25519SecretKey& secret, const Curve25519PublicKey& peer);

}  // namespace kqs::engine

#endif
