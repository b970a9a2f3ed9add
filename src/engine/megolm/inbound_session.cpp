/*
 * Decrypts Megolm messages for one session, whether it came from a sharing key, an export or a
 * stored state. The initial ratchet stays fixed and decides which indexes can be read and what is
 * exported; the latest ratchet is only a shortcut that decrypt moves. Each message passes its
 * checks before that ratchet is replaced.
 */
#include "engine/megolm/inbound_session.h"

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/ed25519.h"
#include "engine/crypto/hmac.h"
#include "engine/error.h"
#include "engine/megolm/message_keys.h"
#include "engine/megolm/session_key.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::megolm {

// Clones from `state_`, since the parameter has been moved from by then; this relies on `state_`
// being declared before `latest_`.
InboundGroupSession::InboundGroupSession(InboundGroupState state) noexcept
    : state_(std::move(state)), latest_(state_.initial_ratchet.clone()) {}

InboundGroupSession InboundGroupSession::from_session_sharing(ByteView key) {
  SessionKey parsed = parse_session_sharing(key);
  return InboundGroupSession(InboundGroupState{
      std::move(parsed.ratchet), parsed.signing_key, true, SessionConfig::V1});
}

InboundGroupSession InboundGroupSession::from_session_export(ByteView key) {
  SessionKey parsed = parse_session_export(key);
  return InboundGroupSession(InboundGroupState{
      std::move(parsed.ratchet), parsed.signing_key, false, SessionConfig::V1});
}

InboundGroupSession InboundGroupSession::restore(InboundGroupState state) {
  if (!ed25519_point_decodes(state.signing_key)) fail(ErrorCode::BadKey);
  return InboundGroupSession(std::move(state));
}

SecretBytes InboundGroupSession::export_at_first_known_index() const {
  return write_session_export(state_.initial_ratchet, state_.signing_key);
}

DecryptedMessage InboundGroupSession::decrypt(const MegolmMessage& message,
                                              std::size_t spare) {
  if (!ed25519_verify(state_.signing_key, message.signed_part, message.signature)) {
    fail(ErrorCode::BadSignature);
  }
  // A ratchet only moves forward, so keys before the initial index cannot be derived.
  if (message.index < first_known_index()) fail(ErrorCode::IndexTooLow);

  // Work on a copy: the latest ratchet moves only once the message has
  // authenticated and decrypted. Below the latest index, start again from
  // the initial ratchet.
  Ratchet ratchet = message.index >= latest_.counter() ? latest_.clone()
                                                       : state_.initial_ratchet.clone();
  // With the initial ratchet at 0 and the latest at 10, message 12 advances from 10, while message
  // 4 advances from 0.
  ratchet.advance_to(message.index);

  const CipherKeys keys = message_keys(ratchet);
  const HmacSha256Output mac = hmac_sha256(keys.mac_key.view(), message.authenticated);
  // The size comes first because the comparison reads kMessageMacSize bytes from both sides.
  if (message.mac.size() != kMessageMacSize ||
      !constant_time_equal(mac.data(), message.mac.data(), kMessageMacSize)) {
    fail(ErrorCode::BadMac);
  }
  SecretBytes plaintext =
      aes256_cbc_decrypt(keys.aes_key.data(), keys.iv.data(), message.ciphertext, spare);
  // This can also move the ratchet back: after message 4 it stands at 4, so decrypting in index
  // order saves work.
  latest_ = std::move(ratchet);
  return DecryptedMessage{std::move(plaintext), message.index};
}

}  // namespace kqs::engine::megolm
