// The replay record: first uses survive the table's growth, and only
// another event id or timestamp at a used index counts as a replay.
#include <gtest/gtest.h>

#include <string>

#include "engine/matrix/replay_record.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;

TEST(ReplayRecord, FirstUsesSurviveGrowthAndOnlyOtherEventsAreReplays) {
  Ed25519PublicKey sessions[3];
  for (int s = 0; s < 3; ++s) sessions[s].bytes.fill(static_cast<std::uint8_t>(s + 1));
  const auto id = [](int s, std::uint32_t index) {
    return "$" + std::to_string(s) + ":" + std::to_string(index);
  };
  ReplayRecord record;
  // Enough uses to grow the table several times, each index in every session.
  constexpr std::uint32_t kIndices = 3000;
  for (std::uint32_t i = 0; i < kIndices; ++i) {
    for (int s = 0; s < 3; ++s) ASSERT_FALSE(record.replayed(sessions[s], i, id(s, i), i));
  }
  EXPECT_EQ(record.size(), 3 * kIndices);
  for (std::uint32_t i = 0; i < kIndices; i += 7) {
    for (int s = 0; s < 3; ++s) {
      EXPECT_FALSE(record.replayed(sessions[s], i, id(s, i), i));
      EXPECT_TRUE(record.replayed(sessions[s], i, id(s, i) + "x", i));
      EXPECT_TRUE(record.replayed(sessions[s], i, id(s, i), i + 1));
      // Another session's event at this index is another event.
      EXPECT_TRUE(record.replayed(sessions[s], i, id((s + 1) % 3, i), i));
    }
  }
  EXPECT_EQ(record.size(), 3 * kIndices);
  // The highest index and index 0 of a new session are uses of their own.
  EXPECT_FALSE(record.replayed(sessions[0], 0xffffffffu, "$top", 1));
  Ed25519PublicKey fresh;
  fresh.bytes.fill(9);
  EXPECT_FALSE(record.replayed(fresh, 0, "$fresh", 1));
  EXPECT_TRUE(record.replayed(fresh, 0, "$0:0", 0));
}
