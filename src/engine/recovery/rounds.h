#ifndef KQS_ENGINE_RECOVERY_ROUNDS_H
#define KQS_ENGINE_RECOVERY_ROUNDS_H

#include <cstdint>

#include "engine/error.h"

namespace kqs::engine::recovery {

/// The most PBKDF2 rounds a reader pays for unless its caller allows more:
/// a few seconds of one core. Files and key descriptions come from outside,
/// and a hostile one could otherwise ask for 2^32 - 1 rounds (hours).
inline constexpr std::uint32_t kDefaultMaxRounds = 10'000'000;

/// Refuses a round count of zero (Error(BadMessage)) or above `max_rounds`
/// (Error(TooManyRounds)) before any derivation starts.
inline void check_rounds(std::uint64_t rounds, std::uint32_t max_rounds) {
  if (rounds == 0) fail(ErrorCode::BadMessage);
  if (rounds > max_rounds) fail(ErrorCode::TooManyRounds);
}

}  // namespace kqs::engine::recovery

#endif
