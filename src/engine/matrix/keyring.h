#ifndef KQS_ENGINE_MATRIX_KEYRING_H
#define KQS_ENGINE_MATRIX_KEYRING_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "engine/megolm/inbound_session.h"

namespace kqs::engine::matrix {

/// One inbound group session of a keyring with what is known of its origin.
struct KeyringEntry {
  megolm::InboundGroupSession session;
  /// Curve25519 identity key of the device that created the session.
  std::optional<Curve25519PublicKey> sender_key;
  /// The Ed25519 device key that device claimed (not checked by the keyring).
  std::optional<Ed25519PublicKey> claimed_signing_key;
  /// The Curve25519 keys of the devices the session was forwarded through,
  /// oldest first; empty for a session received from its creator.
  std::vector<Curve25519PublicKey> forwarding_chain = {};
  /// The creator marked the session as shareable with users invited later.
  bool shared_history = false;

  /// True when the session came with a signature by its own key (the
  /// session-sharing form), not as an unsigned export.
  bool signing_key_verified() const noexcept {
    return session.state().signing_key_verified;
  }
};

/// What `Keyring::add` did with a session.
enum class KeyringAdd {
  Added,     // no session with that id in that room before
  Replaced,  // it reaches further back, or as far and is verified where the other is not
  Kept,      // the stored one reaches as far or further back
  Conflict,  // the two ratchets are not one session; the verified one was kept
};

/// A row of `Keyring::list`.
struct KeyringListing {
  std::string room_id;
  Ed25519PublicKey session_id;
  std::uint32_t first_known_index;
  std::optional<Curve25519PublicKey> sender_key;
  bool signing_key_verified;
  std::optional<Ed25519PublicKey> claimed_signing_key;
  std::vector<Curve25519PublicKey> forwarding_chain;
  bool shared_history;
};

/// Inbound group sessions by room id and session id. Sessions are found by
/// both together: a session shared for one room never decrypts another's
/// events.
class Keyring {
 public:
  /// Files `entry` under `room_id`. Of two sessions with the same id in the
  /// same room the one with the lower first known index is kept; at equal
  /// index, the one whose signing key was verified. Two sessions with the
  /// same id whose ratchets disagree (the later one is not the earlier one
  /// advanced) cannot both be genuine: then the verified one is kept, and
  /// the stored one when neither or both are.
  KeyringAdd add(std::string_view room_id, KeyringEntry entry);

  /// The entry for a room and session, or null.
  KeyringEntry* find(std::string_view room_id, const Ed25519PublicKey& session_id) noexcept;
  const KeyringEntry* find(std::string_view room_id,
                           const Ed25519PublicKey& session_id) const noexcept;

  std::size_t size() const noexcept { return size_; }

  /// Every entry, ordered by room id, then session id bytes.
  std::vector<KeyringListing> list() const;

  /// Calls `visit(room_id, entry)` for every entry in the order of `list`.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [room_id, sessions] : rooms_)
      for (const auto& [id, entry] : sessions) visit(std::string_view(room_id), entry);
  }

 private:
  using RoomSessions = std::map<Ed25519PublicKey, KeyringEntry>;
  std::map<std::string, RoomSessions, std::less<>> rooms_;
  std::size_t size_ = 0;
};

/// True when the two sessions share one ratchet: the one with the higher
/// first known index is the other advanced to that index.
bool same_ratchet(const megolm::InboundGroupSession& a,
                  const megolm::InboundGroupSession& b) noexcept;

}  // namespace kqs::engine::matrix

#endif
