#ifndef KQS_ENGINE_OLM_RECEIVING_CHAIN_H
#define KQS_ENGINE_OLM_RECEIVING_CHAIN_H

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/olm/session_state.h"

namespace kqs::engine::olm {

/// What reading a message at or ahead of a chain's next index would change,
/// worked out on the side so that nothing moves before the message is
/// authenticated.
struct PendingChainRead {
  MessageKeySecret message_key;  // M_i,j of the message
  ChainKey next_chain_key;      // C_i,(j+1)
  // The chain's new list of skipped keys when positions were skipped.
  std::optional<std::vector<MessageKey>> skipped_message_keys;
};

/// Steps a copy of `chain` from its next index k to `index` (j >= k): keeps
/// the message keys of k .. j-1 (with the chain's older ones, at most 40,
/// oldest dropped) and takes M_i,j. Throws Error(TooFarAhead) when j - k >
/// 2000 and Error(CounterExhausted) when j is 2^64 - 1 (no next index).
PendingChainRead read_ahead(const ReceivingChain& chain, std::uint64_t index);

/// Moves `chain` past the message read; cannot fail.
void commit_read(ReceivingChain& chain, PendingChainRead&& read) noexcept;

/// The kept key for `index`, if any.
std::vector<MessageKey>::iterator find_skipped_key(ReceivingChain& chain,
                                                   std::uint64_t index) noexcept;

}  // namespace kqs::engine::olm

#endif
