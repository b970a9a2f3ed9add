#ifndef KQS_ENGINE_MEGOLM_OUTBOUND_SESSION_H
#define KQS_ENGINE_MEGOLM_OUTBOUND_SESSION_H

#include <cstdint>

#include "engine/bytes.h"
#include "engine/crypto/ed25519.h"
#include "engine/function_ref.h"
#include "engine/megolm/ratchet.h"
#include "engine/megolm/session_config.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::megolm {

/// Everything an outbound session is, as its stored record holds it: the
/// ratchet (whose index is that of the next message), the signing key pair
/// in its secret form, and the configuration.
struct OutboundGroupState {
  Ratchet ratchet;
  Ed25519KeyPair signing_key;
  SessionConfig config = SessionConfig::V1;
};

/// The sending side of a group session.
class OutboundGroupSession {
 public:
  /// Random ratchet at index 0 and a new signing key pair (Normal form).
  static OutboundGroupSession create();
  /// Continues a stored session exactly where it was.
  static OutboundGroupSession restore(OutboundGroupState state) noexcept;

  const OutboundGroupState& state() const noexcept { return state_; }
  /// The session's identity: its public signing key.
  const Ed25519PublicKey& session_id() const noexcept {
    return state_.signing_key.public_key();
  }
  /// The index the next message will get.
  std::uint32_t message_index() const noexcept { return state_.ratchet.counter(); }

  /// The session-sharing form for the current ratchet and index. Changes
  /// nothing.
  SecretBytes session_key() const;

  /// Encrypts `plaintext` as a message at the current index, then moves the
  /// ratchet one step on.
  Bytes encrypt(ByteView plaintext);
  /// As above, handing the message to `deliver` before the ratchet moves:
  /// what `deliver` throws passes on, with the session unchanged.
  void encrypt(ByteView plaintext, FunctionRef<void(Bytes&)> deliver);

 private:
  explicit OutboundGroupSession(OutboundGroupState state) noexcept
      : state_(std::move(state)) {}

  OutboundGroupState state_;
};

}  // namespace kqs::engine::megolm

#endif
