// The Megolm ratchet: the fast advance and single steps against ratchets
// stepped one index at a time by an independent script, across the 2^8,
// 2^16 and 2^24 boundaries; and the keys derived from a ratchet.
#include <gtest/gtest.h>

#include <string>

#include "engine/megolm/ratchet.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

std::uint32_t index_of(const std::string& hex) {
  return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

Ratchet ratchet_of(const std::string& hex, std::uint32_t counter) {
  const Bytes bytes = from_hex(hex);
  return Ratchet(RatchetBytes(bytes.data()), counter);
}

std::string hex_of(const Ratchet& ratchet) {
  return to_hex(ByteView(ratchet.inner().data(), ratchet.inner().size()));
}

std::vector<kqs::test::VectorCase> stepping_cases() {
  std::vector<kqs::test::VectorCase> cases;
  for (auto& c : kqs::test::load_vectors("megolm_known_answer.txt")) {
    if (c.count("target")) cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace

TEST(MegolmRatchet, FastAdvanceMatchesIndependentSingleSteps) {
  const auto cases = stepping_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::uint32_t start = index_of(c.at("start")),
                        target = index_of(c.at("target"));
    Ratchet ratchet = ratchet_of(c.at("ratchet"), start);
    ratchet.advance_to(target);
    EXPECT_EQ(ratchet.counter(), target);
    EXPECT_EQ(hex_of(ratchet), c.at("expected")) << "from " << start << " to " << target;
  }
}

TEST(MegolmRatchet, SingleStepsMatchIndependentSingleSteps) {
  for (const auto& c : stepping_cases()) {
    const std::uint32_t start = index_of(c.at("start")),
                        target = index_of(c.at("target"));
    if (target - start > (1u << 17)) continue;  // the far targets are the fast advance's
    Ratchet ratchet = ratchet_of(c.at("ratchet"), start);
    while (ratchet.counter() != target) ratchet.advance();
    EXPECT_EQ(hex_of(ratchet), c.at("expected")) << "from " << start << " to " << target;
  }
}

TEST(MegolmRatchet, FastAdvanceEqualsSingleStepsFromAnyStart) {
  // Starts that are not multiples of the part sizes, so that a lower part
  // must wrap round (its target byte below its current one).
  const struct {
    std::uint32_t start, target;
  } cases[] = {
      {0x000000fe, 0x00000103}, {0x000001f0, 0x00000210}, {0x0000fff0, 0x0001000f},
      {0x0001ff80, 0x00020005}, {0x00ffffa0, 0x01000003}, {0x12fffef0, 0x13000101},
      {0xfffffe80, 0xffffffff}, {0x00000005, 0x00000005},
  };
  const Ratchet origin = ratchet_of(std::string(256, 'a'), 0);
  for (const auto& c : cases) {
    Ratchet fast = Ratchet(origin.inner().clone(), c.start);
    Ratchet slow = fast.clone();
    fast.advance_to(c.target);
    while (slow.counter() != c.target) slow.advance();
    EXPECT_EQ(fast.counter(), c.target);
    EXPECT_TRUE(fast.inner().equals(slow.inner()))
        << std::hex << c.start << " to " << c.target;
  }
}

TEST(MegolmRatchet, AdvancingInHopsEqualsOneAdvance) {
  Ratchet direct = ratchet_of(std::string(256, '7'), 3);
  Ratchet hops = direct.clone();
  direct.advance_to(0x02030405);
  for (std::uint32_t stop : {0x00000100u, 0x00010203u, 0x01ffffffu, 0x02030405u}) {
    hops.advance_to(stop);
  }
  EXPECT_TRUE(direct.inner().equals(hops.inner()));
}

TEST(MegolmRatchet, StepPastTheLastIndexReseedsEveryPartAndWraps) {
  // Index 2^32 - 1 moves on to 0, a multiple of 2^24: all four parts are
  // rebuilt from part 0, as at index 2^24.
  Ratchet at_end = ratchet_of(std::string(256, 'c'), 0xffffffff);
  Ratchet at_boundary = ratchet_of(std::string(256, 'c'), 0x00ffffff);
  at_end.advance();
  at_boundary.advance();
  EXPECT_EQ(at_end.counter(), 0u);
  EXPECT_TRUE(at_end.inner().equals(at_boundary.inner()));
}

TEST(MegolmRatchet, RandomRatchetsStartAtZeroAndDiffer) {
  const Ratchet a = Ratchet::random(), b = Ratchet::random();
  EXPECT_EQ(a.counter(), 0u);
  EXPECT_FALSE(a.inner().equals(b.inner()));
  EXPECT_FALSE(is_all_zero(a.inner().data(), a.inner().size()));
}
