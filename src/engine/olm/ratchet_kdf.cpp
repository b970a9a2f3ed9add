/*
 * Turns Diffie-Hellman results into ratchet keys with HKDF-SHA-256. Session set-up joins three
 * agreements into one secret and expands it to the first root and chain key; a later ratchet step
 * mixes one new agreement into the root key to get the next pair. Message keys are expanded
 * separately into cipher keys.
 */
#include "engine/olm/ratchet_kdf.h"

#include <cstring>
#include <string_view>

#include "engine/crypto/hkdf.h"

namespace kqs::engine::olm {

namespace {

// Each label separates its derivation from the others. Both devices must use these exact bytes, or
// their keys differ and no MAC verifies.
constexpr std::string_view kRootInfo = "OLM_ROOT";
constexpr std::string_view kRatchetInfo = "OLM_RATCHET";
constexpr std::string_view kKeysInfo = "OLM_KEYS";

// R_i || C_i,0: the two named halves of 64 bytes of HKDF output.
RootAndChainKey split_root_and_chain(const SecretArray<64>& okm) noexcept {
  // The chain key starts where the root key ends, so the two sizes must use up the 64 bytes
  // exactly.
  static_assert(RootKey::size_bytes + ChainKeySecret::size_bytes == 64);
  return RootAndChainKey{secret_part<RootKey, 0>(okm),
                         secret_part<ChainKeySecret, RootKey::size_bytes>(okm)};
}

}  // namespace

RootAndChainKey derive_initial_keys(const TripleSharedSecret& shared) {
  SecretArray<64> okm;
  hkdf_sha256(ByteView(), shared.view(), ByteView(kRootInfo), okm.data(), okm.size());
  return split_root_and_chain(okm);
}

RootAndChainKey root_step(const RootKey& root_key,
                          const Curve25519SecretKey& own_ratchet_key,
                          const Curve25519PublicKey& peer_ratchet_key) {
  const SharedSecret shared = x25519(own_ratchet_key, peer_ratchet_key);
  SecretArray<64> okm;
  // The old root key is the salt and the new agreement the input, so the result depends on both.
  hkdf_sha256(root_key.view(), shared.view(), ByteView(kRatchetInfo), okm.data(),
              okm.size());
  return split_root_and_chain(okm);
}

TripleSharedSecret triple_diffie_hellman(const Curve25519SecretKey& first_secret,
                                         const Curve25519PublicKey& first_public,
                                         const Curve25519SecretKey& second_secret,
                                         const Curve25519PublicKey& second_public,
                                         const Curve25519SecretKey& third_secret,
                                         const Curve25519PublicKey& third_public) {
  TripleSharedSecret shared;
  const SharedSecret first = x25519(first_secret, first_public);
  const SharedSecret second = x25519(second_secret, second_public);
  const SharedSecret third = x25519(third_secret, third_public);
  constexpr std::size_t kPart = SharedSecret::size_bytes;
  // Argument order fixes the layout, at offsets 0, 32 and 64; swapping two terms on one side would
  // give the devices different secrets.
  std::memcpy(shared.data(), first.data(), kPart);
  std::memcpy(shared.data() + kPart, second.data(), kPart);
  std::memcpy(shared.data() + 2 * kPart, third.data(), kPart);
  return shared;
}

MessageCipherKeys derive_message_cipher_keys(const MessageKeySecret& message_key) {
  SecretArray<CipherKeys::kSize> okm;
  hkdf_sha256(ByteView(), message_key.view(), ByteView(kKeysInfo), okm.data(),
              okm.size());
  return split_cipher_keys(okm);
}

}  // namespace kqs::engine::olm
