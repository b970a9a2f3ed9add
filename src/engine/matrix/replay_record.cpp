/*
 * Remembers which event first used each session and message index, in an open-addressed table. A
 * check first makes room, then packs session number and index into one key and hashes the event id
 * under the record's random key. The slot found is either empty and claimed, or holds the first
 * event to compare with.
 */
#include "engine/matrix/replay_record.h"

#include <sodium.h>

#include "engine/crypto/random.h"

namespace kqs::engine::matrix {

namespace {

constexpr std::size_t kFirstSlots = 1024;

// The finaliser of SplitMix64: every bit of the use reaches the slot.
std::uint64_t mix(std::uint64_t x) noexcept {
  // Slots are picked by the low bits, where index 5 of every session would otherwise start at the
  // same slot.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

ReplayRecord::ReplayRecord() : slots_(kFirstSlots) {
  random_fill(id_key_.data(), id_key_.size());
}

std::uint64_t ReplayRecord::session_number(const Ed25519PublicKey& session_id) {
  // Numbers start at 1, so no use is 0, the mark of an empty slot.
  const auto [it, added] = sessions_.try_emplace(session_id, sessions_.size() + 1);
  return it->second;
}

ReplayRecord::Slot& ReplayRecord::slot_for(std::uint64_t use) noexcept {
  const std::size_t mask = slots_.size() - 1;
  // The probe ends because replayed keeps at least half the slots empty.
  for (std::size_t i = mix(use) & mask;; i = (i + 1) & mask) {
    if (slots_[i].use == use || slots_[i].use == 0) return slots_[i];
  }
}

void ReplayRecord::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.use != 0) slot_for(slot.use) = slot;
  }
}

bool ReplayRecord::replayed(const Ed25519PublicKey& session_id, std::uint32_t index,
                            std::string_view event_id, std::int64_t origin_server_ts) {
  // At most half full, so that probes stay short.
  if (2 * (used_ + 1) > slots_.size()) grow();
  // Session number 2 at index 5 gives 0x200000005.
  const std::uint64_t use = session_number(session_id) << 32 | index;
  std::uint64_t hash;
  crypto_shorthash_siphash24(reinterpret_cast<unsigned char*>(&hash),
                             reinterpret_cast<const unsigned char*>(event_id.data()),
                             event_id.size(), id_key_.data());
  Slot& slot = slot_for(use);
  if (slot.use == 0) {
    slot = Slot{use, hash, origin_server_ts};
    ++used_;
    return false;
  }
  return slot.event_id_hash != hash || slot.origin_server_ts != origin_server_ts;
}

}  // namespace kqs::engine::matrix
