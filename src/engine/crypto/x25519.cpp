/*
 * Makes X25519 key pairs and shared secrets with libsodium. Generation draws random bytes and
 * hands them to from_secret, so both ways of making a pair derive the public key by the same
 * base-point multiplication.
 */
#include "engine/crypto/x25519.h"

#include <sodium.h>

#include "engine/crypto/random.h"
#include "engine/error.h"

namespace kqs::engine {

Curve25519SecretKey generate_curve25519_secret() {
  Curve25519SecretKey secret;
  random_fill(secret.data(), secret.size());
  return secret;
}

Curve25519KeyPair Curve25519KeyPair::generate() {
  return from_secret(generate_curve25519_secret());
}

Curve25519KeyPair Curve25519KeyPair::from_secret(Curve25519SecretKey secret) {
  Curve25519PublicKey public_key = curve25519_public_key(secret);
  // The public key must be derived before this move gives the secret away.
  return {std::move(secret), public_key};
}

Curve25519PublicKey curve25519_public_key(const Curve25519SecretKey& secret) noexcept {
  Curve25519PublicKey public_key;
  crypto_scalarmult_curve25519_base(public_key.data(), secret.data());
  return public_key;
}

SharedSecret x25519(const Curve25519SecretKey& secret, const Curve25519PublicKey& peer) {
  SharedSecret shared;
  // libsodium reports an all-zero result with -1 (and leaves zeros behind).
  if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer.data()) != 0) {
    // Leaves by exception, so the all-zero output never reaches the caller.
    fail(ErrorCode::NonContributoryKey);
  }
  return shared;
}

}  // namespace kqs::engine
