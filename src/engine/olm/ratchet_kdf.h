#ifndef KQS_ENGINE_OLM_RATCHET_KDF_H
#define KQS_ENGINE_OLM_RATCHET_KDF_H

#include "engine/crypto/x25519.h"
#include "engine/olm/session_state.h"
#include "engine/crypto/cipher_keys.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine::olm {

/// The three Diffie-Hellman outputs of the session set-up, in protocol order.
using TripleSharedSecret = SecretArray<3 * SharedSecret::size_bytes, struct TripleSharedSecretTag>;

struct RootAndChainKey {
  RootKey root_key;
  ChainKeySecret chain_key;
};

/// R_0 || C_0,0 = HKDF(0, S, "OLM_ROOT", 64).
RootAndChainKey derive_initial_keys(const TripleSharedSecret& shared);

/// R_i || C_i,0 = HKDF(R_(i-1), DH(T_(i-1), T_i), "OLM_RATCHET", 64).
/// Throws Error(NonContributoryKey) when the Diffie-Hellman output is zero.
RootAndChainKey root_step(const RootKey& root_key,
                          const Curve25519SecretKey& own_ratchet_key,
                          const Curve25519PublicKey& peer_ratchet_key);

/// S for the initiating side: DH(I_A, E_B) || DH(E_A, I_B) || DH(E_A, E_B).
/// The responder computes the same S with its own private keys:
/// DH(E_B, I_A) || DH(I_B, E_A) || DH(E_B, E_A). Throws
/// Error(NonContributoryKey) when any of the three is all zero.
TripleSharedSecret triple_diffie_hellman(const Curve25519SecretKey& first_secret,
                                         const Curve25519PublicKey& first_public,
                                         const Curve25519SecretKey& second_secret,
                                         const Curve25519PublicKey& second_public,
                                         const Curve25519SecretKey& third_secret,
                                         const Curve25519PublicKey& third_public);

/// AES_KEY || HMAC_KEY || AES_IV = HKDF(0, M, "OLM_KEYS", 80).
using MessageCipherKeys = CipherKeys;
MessageCipherKeys derive_message_cipher_keys(const MessageKeySecret& message_key);

}  // namespace kqs::engine::olm

#endif
