#ifndef KQS_ENGINE_MEGOLM_INBOUND_SESSION_H
#define KQS_ENGINE_MEGOLM_INBOUND_SESSION_H

#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"
#include "engine/megolm/message.h"
#include "engine/megolm/ratchet.h"
#include "engine/megolm/session_config.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::megolm {

/// Everything an inbound session is, as its stored record holds it: the
/// ratchet at the first known index, the sender's public signing key,
/// whether that key came with a verified signature, and the configuration.
struct InboundGroupState {
  Ratchet initial_ratchet;
  Ed25519PublicKey signing_key;
  bool signing_key_verified = false;
  SessionConfig config = SessionConfig::V1;
};

struct DecryptedMessage {
  SecretBytes plaintext;
  std::uint32_t message_index;
};

/// The receiving side of a group session. Besides its state it keeps a
/// working ratchet (the latest one reached) so that later messages need not
/// be reached from the initial ratchet again; no result depends on it.
class InboundGroupSession {
 public:
  /// From the signed session-sharing form. Throws as parse_session_sharing.
  static InboundGroupSession from_session_sharing(ByteView key);
  /// From the export form; the signing key is then not verified. Throws as
  /// parse_session_export.
  static InboundGroupSession from_session_export(ByteView key);
  /// From a stored state. Throws Error(BadKey) when the signing key does not
  /// decode to a curve point.
  static InboundGroupSession restore(InboundGroupState state);

  const InboundGroupState& state() const noexcept { return state_; }
  const Ed25519PublicKey& session_id() const noexcept { return state_.signing_key; }
  std::uint32_t first_known_index() const noexcept {
    return state_.initial_ratchet.counter();
  }

  /// The export form at the first known index, whatever was decrypted since.
  SecretBytes export_at_first_known_index() const;

  /// Checks the signature (strictly), the index, then the MAC in constant
  /// time, and only then decrypts. Throws Error(BadSignature),
  /// Error(IndexTooLow), Error(BadMac) or Error(BadPadding); a failure
  /// changes nothing. The plaintext keeps at least `spare` zeroed bytes of
  /// capacity after its end, for parsers that read ahead.
  DecryptedMessage decrypt(const MegolmMessage& message, std::size_t spare = 0);

 private:
  explicit InboundGroupSession(InboundGroupState state) noexcept;

  InboundGroupState state_;
  Ratchet latest_;
};

}  // namespace kqs::engine::megolm

#endif
