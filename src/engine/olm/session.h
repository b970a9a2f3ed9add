#ifndef KQS_ENGINE_OLM_SESSION_H
#define KQS_ENGINE_OLM_SESSION_H

#include <functional>

#include "engine/bytes.h"
#include "engine/crypto/x25519.h"
#include "engine/function_ref.h"
#include "engine/olm/message.h"
#include "engine/olm/session_state.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::olm {

class Account;

/// An encrypted message ready to send: its type and its bytes.
struct OlmMessage {
  MessageType type = MessageType::Normal;
  Bytes bytes;  // public
};

/// An Olm session: the double ratchet between two devices. Every operation
/// either succeeds or throws engine::Error leaving the session (and, for
/// inbound creation, the account) exactly as it was.
class Session {
 public:
  /// Makes fresh Curve25519 key pairs (base and ratchet keys).
  using KeyPairSource = std::function<Curve25519KeyPair()>;

  struct Inbound;

  /// Starts a session with a peer from its identity key and one of its
  /// one-time (or fallback) keys, with a fresh base key and ratchet key.
  /// Throws Error(NonContributoryKey) when a Diffie-Hellman output is zero.
  static Session create_outbound(const Account& account,
                                 const Curve25519PublicKey& peer_identity_key,
                                 const Curve25519PublicKey& peer_one_time_key);
  /// As above with given base and first ratchet key pairs.
  static Session create_outbound(const Curve25519KeyPair& identity_key,
                                 const Curve25519PublicKey& peer_identity_key,
                                 const Curve25519PublicKey& peer_one_time_key,
                                 const Curve25519KeyPair& base_key,
                                 Curve25519KeyPair ratchet_key);

  /// Answers a pre-key message from the device whose identity key is
  /// `peer_identity_key`: derives the session, decrypts the first message,
  /// hands both to `deliver`, and only after it has returned removes the
  /// one-time key the message named from `account` (a fallback key stays).
  /// Throws Error(IdentityKeyMismatch), Error(UnknownOneTimeKey),
  /// Error(NonContributoryKey) or any decryption failure, and passes on
  /// what `deliver` throws, with the account untouched in every case.
  static void create_inbound(Account& account,
                             const Curve25519PublicKey& peer_identity_key,
                             const PreKeyMessage& message,
                             FunctionRef<void(Inbound&)> deliver);
  /// As above, returning the session and the plaintext.
  static Inbound create_inbound(Account& account,
                                const Curve25519PublicKey& peer_identity_key,
                                const PreKeyMessage& message);

  /// A session from a complete state, as a record holds it.
  static Session restore(SessionState state) noexcept {
    return Session(std::move(state));
  }

  /// Encrypts with the next key of the sending chain, first making a new
  /// ratchet key and root step if the sending ratchet is inactive. A
  /// pre-key message until the session has received a message, a normal
  /// message after. Throws Error(NonContributoryKey) when the root step
  /// fails and Error(CounterExhausted) when the chain is at its last index.
  /// The forms with `deliver` hand it the message before the session moves
  /// on, so that a failure of the caller's own (building its result, say)
  /// leaves the session as it was.
  OlmMessage encrypt(ByteView plaintext);
  OlmMessage encrypt(ByteView plaintext, const KeyPairSource& new_ratchet_key);
  void encrypt(ByteView plaintext, FunctionRef<void(OlmMessage&)> deliver);
  void encrypt(ByteView plaintext, const KeyPairSource& new_ratchet_key,
               FunctionRef<void(OlmMessage&)> deliver);

  /// Decrypts a normal message (for a pre-key message, its inner message).
  /// Nothing changes unless the MAC verifies and the ciphertext decrypts.
  /// Throws Error(UnsupportedVersion) for a version-4 message,
  /// Error(TooFarAhead) beyond 2000 positions ahead, Error(MissingMessageKey)
  /// for a message whose key was used or dropped and for a new peer ratchet
  /// key while the sending ratchet is inactive, Error(NonContributoryKey),
  /// Error(BadMac) or Error(BadPadding). The form with `deliver` hands it
  /// the plaintext before anything changes; what it throws passes on, with
  /// the session unchanged.
  SecretBytes decrypt(const NormalMessage& message);
  void decrypt(const NormalMessage& message, FunctionRef<void(SecretBytes&)> deliver);

  bool has_received_message() const noexcept { return !state_.receiving_chains.empty(); }
  const SessionKeys& session_keys() const noexcept { return state_.session_keys; }
  const SessionState& state() const noexcept { return state_; }

 private:
  explicit Session(SessionState state) noexcept : state_(std::move(state)) {}

  ReceivingChain* find_receiving_chain(const Curve25519PublicKey& ratchet_key) noexcept;
  using Deliver = FunctionRef<void(SecretBytes&)>;
  void decrypt_skipped(ReceivingChain& chain, const NormalMessage& message,
                       Deliver deliver);
  void decrypt_on_chain(ReceivingChain& chain, const NormalMessage& message,
                        Deliver deliver);
  void decrypt_on_new_chain(const NormalMessage& message, Deliver deliver);

  SessionState state_;
};

struct Session::Inbound {
  Session session;
  SecretBytes plaintext;
};

}  // namespace kqs::engine::olm

#endif
