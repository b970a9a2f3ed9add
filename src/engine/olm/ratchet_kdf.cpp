#include "engine/olm/ratchet_kdf.h"

#include <cstring>
#include <string_view>

#include "engine/crypto/hkdf.h"

namespace kqs::engine::olm {

namespace {

constexpr std::string_view kRootInfo = "OLM_ROOT";
constexpr std::string_view kRatchetInfo = "OLM_RATCHET";
constexpr std::string_view kKeysInfo = "OLM_KEYS";

template <std::size_t N>
ByteView view_of(const SecretArray<N>& secret) noexcept {
  return ByteView(secret.data(), N);
}

RootAndChainKey split_root_and_chain(const SecretArray<64>& okm) noexcept {
  RootAndChainKey keys;
  std::memcpy(keys.root_key.data(), okm.data(), 32);
  std::memcpy(keys.chain_key.data(), okm.data() + 32, 32);
  return keys;
}

}  // namespace

RootAndChainKey derive_initial_keys(const TripleSharedSecret& shared) {
  SecretArray<64> okm;
  hkdf_sha256(ByteView(), view_of(shared), ByteView(kRootInfo), okm.data(), okm.size());
  return split_root_and_chain(okm);
}

RootAndChainKey root_step(const RootKey& root_key,
                          const Curve25519SecretKey& own_ratchet_key,
                          const Curve25519PublicKey& peer_ratchet_key) {
  const SharedSecret shared = x25519(own_ratchet_key, peer_ratchet_key);
  SecretArray<64> okm;
  hkdf_sha256(view_of(root_key), view_of(shared), ByteView(kRatchetInfo), okm.data(),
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
  std::memcpy(shared.data(), first.data(), 32);
  std::memcpy(shared.data() + 32, second.data(), 32);
  std::memcpy(shared.data() + 64, third.data(), 32);
  return shared;
}

MessageCipherKeys derive_message_cipher_keys(
    const SecretArray<32>& message_key) {
  SecretArray<80> okm;
  hkdf_sha256(ByteView(), view_of(message_key), ByteView(kKeysInfo), okm.data(),
              okm.size());
  MessageCipherKeys keys;
  std::memcpy(keys.aes_key.data(), okm.data(), 32);
  std::memcpy(keys.mac_key.data(), okm.data() + 32, 32);
  std::memcpy(keys.iv.data(), okm.data() + 64, 16);
  return keys;
}

}  // namespace kqs::engine::olm
