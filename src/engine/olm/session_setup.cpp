// Establishing a session: the triple Diffie-Hellman agreement on either side.
#include <optional>

#include "engine/error.h"
#include "engine/olm/account.h"
#include "engine/olm/ratchet_kdf.h"
#include "engine/olm/session.h"

namespace kqs::engine::olm {

Session Session::create_outbound(const Account& account,
                                 const Curve25519PublicKey& peer_identity_key,
                                 const Curve25519PublicKey& peer_one_time_key) {
  return create_outbound(account.identity_key(), peer_identity_key, peer_one_time_key,
                         Curve25519KeyPair::generate(), Curve25519KeyPair::generate());
}

// The new session starts with an active sending ratchet and no receiving chain. It can therefore
// encrypt at once, without a root step, and sends pre-key messages until it has received
// something.
Session Session::create_outbound(const Curve25519KeyPair& identity_key,
                                 const Curve25519PublicKey& peer_identity_key,
                                 const Curve25519PublicKey& peer_one_time_key,
                                 const Curve25519KeyPair& base_key,
                                 Curve25519KeyPair ratchet_key) {
  // S = DH(I_A, E_B) || DH(E_A, I_B) || DH(E_A, E_B)
  const TripleSharedSecret shared =
      triple_diffie_hellman(identity_key.secret, peer_one_time_key, base_key.secret,
                            peer_identity_key, base_key.secret, peer_one_time_key);
  RootAndChainKey initial = derive_initial_keys(shared);
  // The base key's private half is needed for nothing else: it goes with
  // the caller's key pair.
  SessionState state{
      SessionKeys{identity_key.public_key, base_key.public_key, peer_one_time_key},
      ActiveSendingRatchet{
          std::nullopt,
          RatchetStepCount::zero(),
          ActiveRatchetKeys{std::move(initial.root_key), std::move(ratchet_key.secret),
                            ratchet_key.public_key},
          ChainKey{std::move(initial.chain_key), 0},
      },
      {},
      SessionConfig::Version1,
  };
  return Session(std::move(state));
}

// Inbound cannot be default-constructed because Session has no public default constructor, so an
// optional holds the place until the callback fills it. The other overload either calls the
// callback or throws, so the optional is set when it is read here.
Session::Inbound Session::create_inbound(Account& account,
                                         const Curve25519PublicKey& peer_identity_key,
                                         const PreKeyMessage& message) {
  std::optional<Inbound> out;
  create_inbound(account, peer_identity_key, message,
                 [&out](Inbound& inbound) { out.emplace(std::move(inbound)); });
  return std::move(*out);
}

// The account's keys are only read until the last statement; the session and plaintext are built
// in locals, so an exception at any earlier step simply discards them.
void Session::create_inbound(Account& account,
                             const Curve25519PublicKey& peer_identity_key,
                             const PreKeyMessage& message,
                             FunctionRef<void(Inbound&)> deliver) {
  const SessionKeys& keys = message.session_keys;
  // The identity key inside the message is only a claim at this point, so it must match the one
  // the caller expects before it enters the key agreement.
  if (keys.identity_key != peer_identity_key) fail(ErrorCode::IdentityKeyMismatch);

  // One-time keys first, then the current and the previous fallback key.
  const std::optional<std::uint64_t> one_time_id =
      account.one_time_keys().find(keys.one_time_key);
  // Borrowed from the account's key stores, so the entry it points to must stay in place until the
  // key agreement is done.
  const Curve25519SecretKey* one_time_secret = nullptr;
  // When a fallback key matches instead, one_time_id stays empty and the removal at the end is
  // skipped.
  if (one_time_id) {
    one_time_secret = &account.one_time_keys().secret(*one_time_id);
  } else if (const FallbackKey* fallback =
                 account.fallback_keys().find(keys.one_time_key)) {
    one_time_secret = &fallback->key;
  } else {
    fail(ErrorCode::UnknownOneTimeKey);
  }
  // Decryption makes the same check, but failing here avoids the key agreement work.
  if (message.message.version != kMessageVersion) fail(ErrorCode::UnsupportedVersion);

  // S = DH(E_B, I_A) || DH(I_B, E_A) || DH(E_B, E_A): the initiator's terms
  // in the same order, computed with our private keys.
  const TripleSharedSecret shared = triple_diffie_hellman(
      *one_time_secret, keys.identity_key, account.identity_key().secret, keys.base_key,
      *one_time_secret, keys.base_key);
  RootAndChainKey initial = derive_initial_keys(shared);
  const Curve25519PublicKey& first_ratchet_key = message.message.ratchet_key;  // T_0

  // Built with push_back because a braced list of elements would copy the chain and its secrets
  // rather than move them.
  std::vector<ReceivingChain> chains;
  chains.push_back(ReceivingChain{first_ratchet_key,
                                  ChainKey{std::move(initial.chain_key), 0},
                                  {},
                                  RatchetStepCount::zero()});
  // The initiator's first sending chain is our first receiving chain, as both come from the same
  // S. Our sending ratchet starts inactive, holding the root key and T_0, so the first reply makes
  // a new ratchet key and a root step.
  Session session(SessionState{
      keys,
      InactiveSendingRatchet{std::move(initial.root_key), first_ratchet_key,
                             RatchetStepCount::zero()},
      std::move(chains),
      SessionConfig::Version1,
  });
  // The first message to arrive need not have index 0: for index 2, the keys of positions 0 and 1
  // are kept for the messages still to come. This decryption is also what authenticates the
  // derived session, since a wrong S gives a MAC that does not verify.
  SecretBytes plaintext = session.decrypt(message.message);
  Inbound inbound{std::move(session), std::move(plaintext)};
  deliver(inbound);

  // Only a complete success, delivered, uses up the one-time key.
  if (one_time_id) account.one_time_keys().remove(*one_time_id);
}

}  // namespace kqs::engine::olm
