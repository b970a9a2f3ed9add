#ifndef KQS_ENGINE_OLM_ACCOUNT_H
#define KQS_ENGINE_OLM_ACCOUNT_H

#include <cstdint>

#include "engine/bytes.h"
#include "engine/crypto/ed25519.h"
#include "engine/crypto/x25519.h"
#include "engine/olm/fallback_keys.h"
#include "engine/olm/one_time_keys.h"

namespace kqs::engine::olm {

/// A device's long-term Olm identity: the Ed25519 signing key pair, the
/// Curve25519 identity key pair, one-time keys and fallback keys. Its fields
/// are exactly what the account record persists; public keys that a record
/// does not hold are derived when the account is built.
class Account {
 public:
  /// A fresh account: new identity keys, no one-time or fallback keys.
  static Account create();
  /// Rebuilds an account from the parts a record holds.
  static Account restore(Ed25519KeyPair signing_key, Curve25519SecretKey diffie_hellman_key,
                         OneTimeKeyStore one_time_keys, FallbackKeyState fallback_keys);

  const Ed25519KeyPair& signing_key() const noexcept { return signing_key_; }
  const Curve25519KeyPair& identity_key() const noexcept { return identity_key_; }
  const Ed25519PublicKey& ed25519_key() const noexcept { return signing_key_.public_key(); }
  const Curve25519PublicKey& curve25519_key() const noexcept {
    return identity_key_.public_key;
  }

  OneTimeKeyStore& one_time_keys() noexcept { return one_time_keys_; }
  const OneTimeKeyStore& one_time_keys() const noexcept { return one_time_keys_; }
  FallbackKeyState& fallback_keys() noexcept { return fallback_keys_; }
  const FallbackKeyState& fallback_keys() const noexcept { return fallback_keys_; }

  Ed25519Signature sign(ByteView message) const { return signing_key_.sign(message); }

  /// Clears the unpublished one-time keys and marks the current fallback key
  /// as published.
  void mark_keys_as_published() noexcept;

 private:
  Account(Ed25519KeyPair signing_key, Curve25519KeyPair identity_key,
          OneTimeKeyStore one_time_keys, FallbackKeyState fallback_keys);

  Ed25519KeyPair signing_key_;
  Curve25519KeyPair identity_key_;
  OneTimeKeyStore one_time_keys_;
  FallbackKeyState fallback_keys_;
};

}  // namespace kqs::engine::olm

#endif
