#ifndef KQS_ENGINE_OLM_FALLBACK_KEYS_H
#define KQS_ENGINE_OLM_FALLBACK_KEYS_H

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/bytes.h"
#include "engine/crypto/x25519.h"
#include "engine/function_ref.h"

namespace kqs::engine::olm {

struct FallbackKey {
  std::uint64_t key_id = 0;
  Curve25519SecretKey key;
  bool published = false;

  /// Computed on first use and kept: restored keys cost nothing until asked.
  const Curve25519PublicKey& public_key() const {
    if (!public_key_cache) public_key_cache = curve25519_public_key(key);
    return *public_key_cache;
  }
  mutable std::optional<Curve25519PublicKey> public_key_cache;
};

/// An account's fallback keys: the id counter, the current key and the one
/// before it. Mirrors the pickled record one to one.
struct FallbackKeyState {
  std::uint64_t key_id = 0;  // the id the next fallback key gets
  std::optional<FallbackKey> fallback_key;
  std::optional<FallbackKey> previous_fallback_key;

  /// Makes a new current key; the current one becomes previous and the
  /// earlier previous one is destroyed (its secret wiped). Throws
  /// Error(KeyIdsExhausted), changing nothing, when the counter is at its end.
  void generate();
  /// As above, handing the new key's id and public key to `deliver` before
  /// anything changes: what `deliver` throws passes on, with the keys as
  /// they were.
  void generate(FunctionRef<void(std::uint64_t, const Curve25519PublicKey&)> deliver);
  void mark_published() noexcept;
  /// The current key's id and public key when it exists and is unpublished.
  std::optional<std::pair<std::uint64_t, Curve25519PublicKey>> unpublished() const;
  /// The current or previous key whose public key is `key`, looked up in
  /// that order.
  const FallbackKey* find(const Curve25519PublicKey& key) const;
};

}  // namespace kqs::engine::olm

#endif
