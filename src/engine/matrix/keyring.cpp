/*
 * Files inbound group sessions by room and decides which of two sessions with one id stays. Adding
 * finds the room, then the id; when the id is taken, the ratchets are compared first and that
 * result steers the choice. Lookups and listing read the same nested maps, whose entries size_
 * counts.
 */
#include "engine/matrix/keyring.h"

#include <utility>


namespace kqs::engine::matrix {

namespace {

using megolm::InboundGroupSession;

// Whether `candidate` should take the place of `stored`, both having the
// same session id.
bool replaces(const KeyringEntry& candidate, const KeyringEntry& stored, bool connected) {
  const bool verified = candidate.signing_key_verified();
  // Indexes of unrelated ratchets say nothing about each other, so a lower one alone must not
  // displace the stored session.
  if (!connected) return verified && !stored.signing_key_verified();
  const std::uint32_t index = candidate.session.first_known_index();
  const std::uint32_t stored_index = stored.session.first_known_index();
  // The lower index wins even against a verified entry: a connected candidate at 3 replaces a
  // stored one at 10.
  if (index != stored_index) return index < stored_index;
  return verified && !stored.signing_key_verified();
}

}  // namespace

bool same_ratchet(const InboundGroupSession& a, const InboundGroupSession& b) noexcept {
  const bool a_first = a.first_known_index() <= b.first_known_index();
  const megolm::Ratchet& earlier = (a_first ? a : b).state().initial_ratchet;
  const megolm::Ratchet& later = (a_first ? b : a).state().initial_ratchet;
  // A ratchet only moves forward, so the earlier one is advanced, as a clone that leaves its
  // session untouched.
  megolm::Ratchet moved = earlier.clone();
  moved.advance_to(later.counter());
  return moved.inner().equals(later.inner());
}

KeyringAdd Keyring::add(std::string_view room_id, KeyringEntry entry) {
  auto room = rooms_.find(room_id);
  if (room == rooms_.end()) room = rooms_.emplace(std::string(room_id), RoomSessions()).first;
  RoomSessions& sessions = room->second;
  // Copied out before entry is moved into the map.
  const Ed25519PublicKey id = entry.session.session_id();
  const auto found = sessions.find(id);
  if (found == sessions.end()) {
    sessions.emplace(id, std::move(entry));
    ++size_;
    return KeyringAdd::Added;
  }
  KeyringEntry& stored = found->second;
  const bool connected = same_ratchet(entry.session, stored.session);
  if (replaces(entry, stored, connected)) {
    // Assigned in place: size_ stays as it is, and pointers handed out by find still point to this
    // entry.
    stored = std::move(entry);
    return KeyringAdd::Replaced;
  }
  return connected ? KeyringAdd::Kept : KeyringAdd::Conflict;
}

KeyringEntry* Keyring::find(std::string_view room_id,
                            const Ed25519PublicKey& session_id) noexcept {
  const auto room = rooms_.find(room_id);
  if (room == rooms_.end()) return nullptr;
  const auto found = room->second.find(session_id);
  return found == room->second.end() ? nullptr : &found->second;
}

const KeyringEntry* Keyring::find(std::string_view room_id,
                                  const Ed25519PublicKey& session_id) const noexcept {
  // The cast is sound because the other overload modifies nothing.
  return const_cast<Keyring*>(this)->find(room_id, session_id);
}

std::vector<KeyringListing> Keyring::list() const {
  std::vector<KeyringListing> out;
  out.reserve(size_);
  for_each([&out](std::string_view room_id, const KeyringEntry& entry) {
    out.push_back(KeyringListing{std::string(room_id), entry.session.session_id(),
                                 entry.session.first_known_index(), entry.sender_key,
                                 entry.signing_key_verified(), entry.claimed_signing_key,
                                 entry.forwarding_chain, entry.shared_history});
  });
  return out;
}

}  // namespace kqs::engine::matrix
