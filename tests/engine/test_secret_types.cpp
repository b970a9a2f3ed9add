// Secret kinds are types of their own: a key of one kind does not convert
// to another, while every kind still passes where any secret of its size
// is taken; and KDF outputs split into their named pieces at the right
// offsets.
#include <gtest/gtest.h>

#include <type_traits>

#include "engine/crypto/cipher_keys.h"
#include "engine/crypto/x25519.h"
#include "engine/megolm/ratchet.h"
#include "engine/olm/ratchet_kdf.h"
#include "engine/olm/session_state.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;

// Kinds that must not mix, in either direction, by value or by reference.
template <class A, class B>
constexpr bool unmixable = !std::is_convertible_v<A, B> && !std::is_convertible_v<B, A> &&
                           !std::is_convertible_v<A&, const B&> &&
                           !std::is_convertible_v<B&, const A&> &&
                           !std::is_constructible_v<A, B&&> && !std::is_constructible_v<B, A&&>;
static_assert(unmixable<RootKey, ChainKeySecret>);
static_assert(unmixable<RootKey, MessageKeySecret>);
static_assert(unmixable<ChainKeySecret, MessageKeySecret>);
static_assert(unmixable<SharedSecret, RootKey>);
static_assert(unmixable<AesKey, MacKey>);
// Every kind is a secret of its size; the untagged form becomes a kind.
static_assert(std::is_convertible_v<RootKey&, const SecretArray<32>&>);
static_assert(std::is_convertible_v<SecretArray<32>, ChainKeySecret>);
static_assert(std::is_base_of_v<SecretArray<megolm::kRatchetSize>, megolm::RatchetBytes>);

TEST(SecretTypes, SplitsTakeTheirNamedPieces) {
  SecretArray<CipherKeys::kSize> okm;
  for (std::size_t i = 0; i < okm.size(); ++i) okm[i] = static_cast<std::uint8_t>(i);
  const CipherKeys keys = split_cipher_keys(okm);
  EXPECT_EQ(keys.aes_key[0], 0);
  EXPECT_EQ(keys.aes_key[31], 31);
  EXPECT_EQ(keys.mac_key[0], 32);
  EXPECT_EQ(keys.mac_key[31], 63);
  EXPECT_EQ(keys.iv[0], 64);
  EXPECT_EQ(keys.iv[15], 79);

  const auto tail = secret_part<SecretArray<16>, 48>(okm);
  EXPECT_EQ(kqs::test::to_hex(tail.view()), "303132333435363738393a3b3c3d3e3f");
}

TEST(SecretTypes, AKindMadeFromTheUntaggedFormHoldsItsBytes) {
  SecretArray<32> untagged;
  untagged[5] = 9;
  const ChainKeySecret copied = untagged;  // a named untagged secret is copied
  EXPECT_EQ(copied[5], 9);
  EXPECT_EQ(untagged[5], 9);
  const ChainKeySecret moved = std::move(untagged);  // a moved one is wiped
  EXPECT_EQ(moved[5], 9);
  EXPECT_EQ(untagged[5], 0);
  EXPECT_TRUE(moved.clone().equals(copied));
}
