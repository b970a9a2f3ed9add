/*
 * Encrypts group messages under keys derived from the current ratchet and steps that ratchet once
 * per delivered message. Each message is encrypted, then MACed, then signed, and the later steps
 * cover the output of the earlier ones. State is replaced last, so an exception before that leaves
 * the session at the same index.
 */
#include "engine/megolm/outbound_session.h"

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/hmac.h"
#include "engine/megolm/message.h"
#include "engine/megolm/message_keys.h"
#include "engine/megolm/session_key.h"

namespace kqs::engine::megolm {

OutboundGroupSession OutboundGroupSession::create() {
  return OutboundGroupSession(OutboundGroupState{
      Ratchet::random(), Ed25519KeyPair::generate(), SessionConfig::V1});
}

OutboundGroupSession OutboundGroupSession::restore(OutboundGroupState state) noexcept {
  return OutboundGroupSession(std::move(state));
}

SecretBytes OutboundGroupSession::session_key() const {
  return write_session_sharing(state_.ratchet, state_.signing_key);
}

Bytes OutboundGroupSession::encrypt(ByteView plaintext) {
  Bytes out;
  encrypt(plaintext, [&out](Bytes& message) { out = std::move(message); });
  return out;
}

void OutboundGroupSession::encrypt(ByteView plaintext,
                                   FunctionRef<void(Bytes&)> deliver) {
  Bytes message;
  {
    // The inner block ends the lifetime of the message keys before signing and delivery.
    const CipherKeys keys = message_keys(state_.ratchet);
    const Bytes ciphertext = aes256_cbc_encrypt(keys.aes_key.data(), keys.iv.data(), plaintext);
    message = write_message_body(state_.ratchet.counter(), ciphertext);
    const HmacSha256Output mac = hmac_sha256(keys.mac_key.view(), message);
    // Only the first 8 of the 32 MAC bytes travel. They go in before signing, so the signature
    // covers them too.
    message.insert(message.end(), mac.data(), mac.data() + kMessageMacSize);
  }
  const Ed25519Signature signature = state_.signing_key.sign(message);
  message.insert(message.end(), signature.bytes.begin(), signature.bytes.end());
  // The next ratchet is made on the side, so that only moves follow the
  // hand-over.
  Ratchet next = state_.ratchet.clone();
  next.advance();
  deliver(message);
  // The ratchet has to move after each message, since the same ratchet bytes would yield the same
  // AES key and IV again.
  state_.ratchet = std::move(next);
}

}  // namespace kqs::engine::megolm
