#include "engine/sas/state.h"

#include <utility>

namespace kqs::engine::sas {

SasKeyPair SasKeyPair::generate() {
  Curve25519SecretKey secret = generate_curve25519_secret();
  const Curve25519PublicKey public_key = curve25519_public_key(secret);
  return {std::move(secret), public_key};
}

SasAgreement agree(SasKeyPair pair, const Curve25519PublicKey& peer) {
  // `pair` is a by-value parameter: its destructor wipes the secret on the
  // way out, also when x25519 throws.
  SharedSecret shared = x25519(pair.secret, peer);
  return {std::move(shared), pair.public_key, peer};
}

SasState SasState::create() {
  SasKeyPair pair = SasKeyPair::generate();
  const Curve25519PublicKey public_key = pair.public_key;
  return {std::move(pair), std::nullopt, public_key};
}

std::optional<SasKeyPair> SasState::take_ephemeral() noexcept {
  std::optional<SasKeyPair> taken = std::move(ephemeral);
  // Moving a SecretArray wipes the source; reset drops the husk so that the
  // state reads as consumed.
  ephemeral.reset();
  return taken;
}

}  // namespace kqs::engine::sas
