/*
 * Works out what reading a message does to a receiving chain, apart from the chain itself. The
 * look-ahead steps a clone to the message's index and collects the skipped keys; the caller
 * authenticates with the resulting key and only then commits, which moves the prepared state in.
 * Messages behind the chain are served from the kept keys instead.
 */
#include "engine/olm/receiving_chain.h"

#include <algorithm>
#include <limits>

#include "engine/error.h"

namespace kqs::engine::olm {

namespace {

// The chain's kept keys followed by `fresh` ones, only the newest 40 kept.
std::vector<MessageKey> merge_skipped(const std::vector<MessageKey>& kept,
                                      std::vector<MessageKey>& fresh) {
  // With 38 kept and 5 fresh keys, total is 43 and drop is 3: kept entries 3 to 37 and all 5 fresh
  // ones remain, 40 in all.
  const std::size_t total = kept.size() + fresh.size();
  const std::size_t drop =
      total > kMaxSkippedMessageKeys ? total - kMaxSkippedMessageKeys : 0;
  std::vector<MessageKey> merged;
  merged.reserve(total - drop);
  // Cloned, not moved: the live chain still needs its keys if the message fails to authenticate.
  for (std::size_t i = std::min(drop, kept.size()); i < kept.size(); ++i) {
    merged.push_back(kept[i].clone());
  }
  const std::size_t fresh_drop = drop > kept.size() ? drop - kept.size() : 0;
  for (std::size_t i = fresh_drop; i < fresh.size(); ++i) {
    merged.push_back(std::move(fresh[i]));
  }
  return merged;
}

}  // namespace

PendingChainRead read_ahead(const ReceivingChain& chain, std::uint64_t index) {
  const std::uint64_t next = chain.hkdf_ratchet.index;
  // The index must not be behind next, since the unsigned difference would wrap. This limit also
  // bounds the stepping loop below.
  if (index - next > kMaxMessageGap) fail(ErrorCode::TooFarAhead);
  if (index == std::numeric_limits<std::uint64_t>::max())
    fail(ErrorCode::CounterExhausted);

  ChainKey cursor = chain.hkdf_ratchet.clone();
  // Keys of positions more than 40 behind `index` would be dropped at once:
  // step over them without deriving their message keys.
  const std::uint64_t keep_from =
      index - next > kMaxSkippedMessageKeys ? index - kMaxSkippedMessageKeys : next;
  // With next 10 and index 100, keep_from is 60: positions 10 to 59 are stepped over and 60 to 99
  // stored.
  std::vector<MessageKey> fresh;
  fresh.reserve(static_cast<std::size_t>(index - keep_from));
  while (cursor.index < index) {
    if (cursor.index >= keep_from) {
      // Read first, because taking the message key advances the cursor.
      const std::uint64_t position = cursor.index;
      fresh.push_back({cursor.take_message_key(), position});
    } else {
      cursor.advance();
    }
  }

  PendingChainRead read{cursor.take_message_key(), ChainKey(), std::nullopt};
  read.next_chain_key = std::move(cursor);
  // Left unset when nothing was skipped, so that the commit keeps the chain's existing list.
  if (!fresh.empty())
    read.skipped_message_keys = merge_skipped(chain.skipped_message_keys, fresh);
  return read;
}

void commit_read(ReceivingChain& chain, PendingChainRead&& read) noexcept {
  chain.hkdf_ratchet = std::move(read.next_chain_key);
  if (read.skipped_message_keys) {
    chain.skipped_message_keys = std::move(*read.skipped_message_keys);
  }
}

std::vector<MessageKey>::iterator find_skipped_key(ReceivingChain& chain,
                                                   std::uint64_t index) noexcept {
  return std::find_if(chain.skipped_message_keys.begin(),
                      chain.skipped_message_keys.end(),
                      [index](const MessageKey& key) { return key.index == index; });
}

}  // namespace kqs::engine::olm
