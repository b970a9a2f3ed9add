#include "engine/matrix/replay_record.h"

namespace kqs::engine::matrix {

bool ReplayRecord::replayed(const Ed25519PublicKey& session_id, std::uint32_t index,
                            std::string_view event_id, std::int64_t origin_server_ts) {
  const auto [it, added] = first_use_.try_emplace(
      Use{session_id, index}, FirstEvent{std::string(event_id), origin_server_ts});
  if (added) return false;
  return it->second.event_id != event_id || it->second.origin_server_ts != origin_server_ts;
}

}  // namespace kqs::engine::matrix
