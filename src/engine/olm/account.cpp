/*
 * Assembles an account from two long-term key pairs and its one-time and fallback keys. A new
 * account starts with fresh pairs and empty key stores, while a restored one recomputes its
 * Curve25519 public key from the stored secret.
 */
#include "engine/olm/account.h"

namespace kqs::engine::olm {

Account::Account(Ed25519KeyPair signing_key, Curve25519KeyPair identity_key,
                 OneTimeKeyStore one_time_keys, FallbackKeyState fallback_keys)
    : signing_key_(std::move(signing_key)),
      identity_key_(std::move(identity_key)),
      one_time_keys_(std::move(one_time_keys)),
      fallback_keys_(std::move(fallback_keys)) {}

Account Account::create() {
  return Account(Ed25519KeyPair::generate(), Curve25519KeyPair::generate(),
                 OneTimeKeyStore(), FallbackKeyState());
}

Account Account::restore(Ed25519KeyPair signing_key, Curve25519SecretKey diffie_hellman_key,
                         OneTimeKeyStore one_time_keys, FallbackKeyState fallback_keys) {
  return Account(std::move(signing_key),
                 Curve25519KeyPair::from_secret(std::move(diffie_hellman_key)),
                 std::move(one_time_keys), std::move(fallback_keys));
}

// Acts on whatever is unpublished at the time of the call, so a key generated after the caller
// collected keys for upload is marked as well.
void Account::mark_keys_as_published() noexcept {
  one_time_keys_.mark_published();
  fallback_keys_.mark_published();
}

}  // namespace kqs::engine::olm
