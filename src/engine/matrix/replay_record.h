#ifndef KQS_ENGINE_MATRIX_REPLAY_RECORD_H
#define KQS_ENGINE_MATRIX_REPLAY_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/bytes.h"

namespace kqs::engine::matrix {

/// The event that first used each (session id, message index) of the
/// Megolm messages decrypted so far. Another event at a used index is a
/// replay: a different event id or a different timestamp. The same event
/// decrypted again is not.
class ReplayRecord {
 public:
  /// Records the event when the index is new; true when the index was first
  /// used by another event.
  bool replayed(const Ed25519PublicKey& session_id, std::uint32_t index,
                std::string_view event_id, std::int64_t origin_server_ts);

  std::size_t size() const noexcept { return first_use_.size(); }

 private:
  struct Use {
    Ed25519PublicKey session_id;
    std::uint32_t index;
    friend bool operator==(const Use& a, const Use& b) noexcept {
      return a.index == b.index && a.session_id == b.session_id;
    }
  };
  struct UseHash {
    std::size_t operator()(const Use& use) const noexcept {
      return FixedBytesHash()(use.session_id) ^ (use.index * 0x9E3779B97F4A7C15ull);
    }
  };
  struct FirstEvent {
    std::string event_id;
    std::int64_t origin_server_ts;
  };
  std::unordered_map<Use, FirstEvent, UseHash> first_use_;
};

}  // namespace kqs::engine::matrix

#endif
