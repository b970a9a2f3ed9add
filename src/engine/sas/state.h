#ifndef KQS_ENGINE_SAS_STATE_H
#define KQS_ENGINE_SAS_STATE_H

#include <optional>

#include "engine/bytes.h"
#include "engine/crypto/x25519.h"

namespace kqs::engine::sas {

/// One party's ephemeral X25519 key pair for a single verification.
struct SasKeyPair {
  Curve25519SecretKey secret;  // random bytes, clamped by X25519 when used
  Curve25519PublicKey public_key;

  /// A fresh pair from the secure random generator.
  static SasKeyPair generate();
};

/// The outcome of the one agreement a verification makes.
struct SasAgreement {
  SharedSecret shared_secret;  // the raw X25519 output
  Curve25519PublicKey our_public_key;
  Curve25519PublicKey their_public_key;
};

/// X25519 of the pair's secret with the peer key. The pair is consumed: its
/// secret is wiped when this returns, whatever the outcome. Throws
/// Error(NonContributoryKey) when the output is all zero (a low-order peer
/// key), which would make the shared secret known to anyone.
SasAgreement agree(SasKeyPair pair, const Curve25519PublicKey& peer);

/// The object a SAS handle owns. `ephemeral` and `agreement` are never both
/// present: Fresh holds the key pair, Established the agreement, Spent
/// neither. The secrets wipe themselves when the state is destroyed.
struct SasState {
  std::optional<SasKeyPair> ephemeral;
  std::optional<SasAgreement> agreement;
  Curve25519PublicKey our_public_key;  // outlives the consumed key pair

  /// A Fresh state with a new key pair.
  static SasState create();

  /// Moves the key pair out of the state (which then no longer holds it, so
  /// a second agreement is impossible); absent when it was already taken.
  std::optional<SasKeyPair> take_ephemeral() noexcept;

  /// The agreement, or nullptr while the state is Fresh or Spent.
  const SasAgreement* established() const noexcept {
    return agreement ? &*agreement : nullptr;
  }
};

}  // namespace kqs::engine::sas

#endif
