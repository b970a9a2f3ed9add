#ifndef KQS_ENGINE_MATRIX_REPLAY_RECORD_H
#define KQS_ENGINE_MATRIX_REPLAY_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bytes.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine::matrix {

/// The event that first used each (session id, message index) of the
/// Megolm messages decrypted so far. Another event at a used index is a
/// replay: a different event id or a different timestamp. The same event
/// decrypted again is not.
///
/// An archive holds millions of events, so a use costs 24 bytes and no
/// allocation of its own: the event id is kept as its SipHash-2-4 under a
/// random key made for this record (64 bits, as strong as the message's
/// own 8-byte MAC: ids that differ compare equal with probability 2^-64,
/// and no one without the key can choose ids that do).
class ReplayRecord {
 public:
  ReplayRecord();

  /// Records the event when the index is new; true when the index was first
  /// used by another event.
  bool replayed(const Ed25519PublicKey& session_id, std::uint32_t index,
                std::string_view event_id, std::int64_t origin_server_ts);

  std::size_t size() const noexcept { return used_; }

 private:
  struct Slot {
    std::uint64_t use = 0;  // session number + 1 in the high half, index in the low
    std::uint64_t event_id_hash = 0;
    std::int64_t origin_server_ts = 0;
  };
  std::uint64_t session_number(const Ed25519PublicKey& session_id);
  Slot& slot_for(std::uint64_t use) noexcept;
  void grow();

  SecretArray<16> id_key_;
  std::unordered_map<Ed25519PublicKey, std::uint64_t, FixedBytesHash> sessions_;
  std::vector<Slot> slots_;  // open addressing, linear probing; size a power of two
  std::size_t used_ = 0;
};

}  // namespace kqs::engine::matrix

#endif
