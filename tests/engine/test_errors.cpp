// Engine errors carry one fixed sentence per code, so that callers can show
// it or map the code to their own conditions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/error.h"

using namespace kqs::engine;

TEST(EngineError, EveryCodeHasItsOwnSentence) {
  std::set<std::string> seen;
  const auto last = static_cast<int>(ErrorCode::BadJson);
  for (int i = 0; i <= last; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    const std::string message = error_message(code);
    EXPECT_NE(message, "Unknown engine error.") << i;
    EXPECT_EQ(message.back(), '.') << i;
    EXPECT_TRUE(seen.insert(message).second) << "shared by code " << i << ": " << message;
    EXPECT_EQ(std::string(Error(code).what()), message);
  }
}
