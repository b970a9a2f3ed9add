/*
 * Rotates an account's fallback keys, keeping the current one and its predecessor so that a lookup
 * by public key still finds a key just replaced.
 */
#include "engine/olm/fallback_keys.h"

#include <limits>

#include "engine/error.h"

namespace kqs::engine::olm {

void FallbackKeyState::generate() {
  generate([](std::uint64_t, const Curve25519PublicKey&) {});
}

void FallbackKeyState::generate(
    FunctionRef<void(std::uint64_t, const Curve25519PublicKey&)> deliver) {
  // Incrementing past the maximum would wrap to 0 and reuse ids.
  if (key_id == std::numeric_limits<std::uint64_t>::max()) {
    fail(ErrorCode::KeyIdsExhausted);
  }
  FallbackKey fresh{key_id, generate_curve25519_secret(), false, std::nullopt};
  deliver(fresh.key_id, fresh.public_key());
  // The order matters: the old key must move out before it is overwritten. With counter 5 and keys
  // 4 and 3 held, this leaves 5 and 4, and the counter at 6.
  previous_fallback_key = std::move(fallback_key);
  fallback_key = std::move(fresh);
  ++key_id;
}

void FallbackKeyState::mark_published() noexcept {
  if (fallback_key) fallback_key->published = true;
}

std::optional<std::pair<std::uint64_t, Curve25519PublicKey>> FallbackKeyState::unpublished()
    const {
  if (!fallback_key || fallback_key->published) return std::nullopt;
  return std::make_pair(fallback_key->key_id, fallback_key->public_key());
}

const FallbackKey* FallbackKeyState::find(const Curve25519PublicKey& key) const {
  // The pointer refers into this state, so a later generate() changes or destroys what it points
  // at.
  if (fallback_key && fallback_key->public_key() == key) return &*fallback_key;
  if (previous_fallback_key && previous_fallback_key->public_key() == key) {
    return &*previous_fallback_key;
  }
  return nullptr;
}

}  // namespace kqs::engine::olm
