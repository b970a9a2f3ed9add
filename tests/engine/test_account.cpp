// The Olm account: one-time key ids and the 5000-key cap, fallback key
// rotation, and lazy indexing of restored one-time keys.
#include <gtest/gtest.h>

#include <limits>

#include "engine/error.h"
#include "engine/olm/account.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;

// Ids come from a counter that starts at 0, so three keys get 0, 1 and 2. Publishing empties only
// the public map; the secrets stay, because a peer may still use a published key.
TEST(OneTimeKeys, IdsFollowTheCounterAndPublishingKeepsPrivateKeys) {
  Account account = Account::create();
  account.one_time_keys().generate(3);
  const auto& unpublished = account.one_time_keys().public_keys();
  ASSERT_EQ(unpublished.size(), 3u);
  EXPECT_EQ(unpublished.begin()->first, 0u);
  EXPECT_EQ(unpublished.rbegin()->first, 2u);
  // A copy, so the key can still be looked up once publishing has emptied the map.
  const Curve25519PublicKey first = unpublished.at(0);

  account.mark_keys_as_published();
  EXPECT_TRUE(account.one_time_keys().public_keys().empty());
  EXPECT_EQ(account.one_time_keys().size(), 3u);
  EXPECT_EQ(account.one_time_keys().find(first), std::optional<std::uint64_t>(0));

  // Published ids are not handed out again: the next batch is 3, 4, 5 and the counter stands at 6.
  account.one_time_keys().generate(3);
  EXPECT_EQ(account.one_time_keys().public_keys().begin()->first, 3u);
  EXPECT_EQ(account.one_time_keys().next_key_id(), 6u);
}

// With a cap of 5000 the store makes ids 0 to 5001 and keeps 2 to 5001. The public and private
// maps must lose the same ids.
TEST(OneTimeKeys, CapDropsLowestIdsFromBothMaps) {
  OneTimeKeyStore store;
  store.generate(kMaxOneTimeKeys);
  const Curve25519PublicKey lowest = store.public_keys().at(0);
  store.generate(2);
  EXPECT_EQ(store.size(), kMaxOneTimeKeys);
  EXPECT_EQ(store.public_keys().size(), kMaxOneTimeKeys);
  EXPECT_EQ(store.public_keys().begin()->first, 2u);
  EXPECT_FALSE(store.find(lowest));
}

TEST(OneTimeKeys, HugeRequestMakesOnlyTheSurvivors) {
  OneTimeKeyStore store;
  store.generate(10);
  store.generate(10'000'000'000'000'000'000ull);
  // The sum still fits in 64 bits. The counter advances by the whole request, while only the last
  // kMaxOneTimeKeys ids, up to end - 1, have keys.
  const std::uint64_t end = 10 + 10'000'000'000'000'000'000ull;
  EXPECT_EQ(store.next_key_id(), end);
  EXPECT_EQ(store.size(), kMaxOneTimeKeys);
  EXPECT_EQ(store.public_keys().begin()->first, end - kMaxOneTimeKeys);
  EXPECT_EQ(store.public_keys().rbegin()->first, end - 1);
}

TEST(OneTimeKeys, CounterNeverWraps) {
  // One id is left before the counter reaches its maximum; a request for two would wrap it to 0
  // and reuse old ids.
  auto store = OneTimeKeyStore::restore(std::numeric_limits<std::uint64_t>::max() - 1, {}, {});
  try {
    store.generate(2);
    FAIL() << "generated past the end of the id space";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::KeyIdsExhausted);
  }
  // The refused request added no key and left the counter alone, so the smaller one still
  // succeeds.
  EXPECT_EQ(store.size(), 0u);
  store.generate(1);
  EXPECT_EQ(store.next_key_id(), std::numeric_limits<std::uint64_t>::max());
}

TEST(OneTimeKeys, RestoredKeysAreFoundLazily) {
  std::map<std::uint64_t, Curve25519SecretKey> secrets;
  std::vector<Curve25519PublicKey> publics;
  for (std::uint64_t id = 0; id < 5; ++id) {
    Curve25519KeyPair pair = Curve25519KeyPair::generate();
    publics.push_back(pair.public_key);
    secrets.emplace(id * 10, std::move(pair.secret));
  }
  // Only secrets are handed over, so a lookup has to derive the public keys from them. Ids are
  // spaced by ten to tell an id from a position: publics[3] has id 30.
  auto store = OneTimeKeyStore::restore(50, {}, std::move(secrets));
  EXPECT_EQ(store.find(publics[3]), std::optional<std::uint64_t>(30));
  EXPECT_EQ(store.find(publics[0]), std::optional<std::uint64_t>(0));
  // Removal must also clear what the earlier lookup indexed, or the key would still be found.
  store.remove(30);
  EXPECT_FALSE(store.find(publics[3]));
  EXPECT_EQ(store.find(publics[4]), std::optional<std::uint64_t>(40));
  EXPECT_FALSE(store.find(Curve25519KeyPair::generate().public_key));
}

TEST(FallbackKeys, RotationKeepsOnePreviousKey) {
  FallbackKeyState state;
  EXPECT_FALSE(state.unpublished());
  state.generate();
  const auto first = state.unpublished();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 0u);
  state.mark_published();
  EXPECT_FALSE(state.unpublished());

  state.generate();
  const auto second = state.unpublished();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, 1u);
  EXPECT_NE(second->second, first->second);
  ASSERT_TRUE(state.previous_fallback_key);
  EXPECT_TRUE(state.previous_fallback_key->published);
  // Compares addresses: find returns a pointer to the key held in the state, not to a copy.
  EXPECT_EQ(state.find(first->second), &*state.previous_fallback_key);

  // Key 2 becomes current and key 1 previous, which pushes key 0 out for good.
  state.generate();
  EXPECT_EQ(state.find(first->second), nullptr);
  EXPECT_EQ(state.key_id, 3u);
}
