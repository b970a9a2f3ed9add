/*
 * Encrypts and decrypts normal Olm messages with keys derived from a single message key. Sealing
 * encrypts first and then MACs the version byte and body; opening checks that MAC before it
 * decrypts.
 */
#include "engine/olm/message_cipher.h"

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/hmac.h"
#include "engine/error.h"
#include "engine/olm/ratchet_kdf.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::olm {

Bytes seal_message(const MessageKeySecret& message_key,
                   const Curve25519PublicKey& ratchet_key, std::uint64_t chain_index,
                   ByteView plaintext) {
  const MessageCipherKeys keys = derive_message_cipher_keys(message_key);
  // The ciphertext and the message around it are public; not wiped.
  const Bytes ciphertext =
      aes256_cbc_encrypt(keys.aes_key.data(), keys.iv.data(), plaintext);
  Bytes message = encode_message_body(ratchet_key, chain_index, ciphertext);
  const HmacSha256Output mac = hmac_sha256(keys.mac_key.view(), message);
  message.insert(message.end(), mac.data(), mac.data() + kMacSize);
  return message;
}

SecretBytes open_message(const MessageKeySecret& message_key,
                         const NormalMessage& message) {
  // A version 4 message carries a 32-byte MAC, of which the 8-byte comparison below would check
  // only a part.
  if (message.version != kMessageVersion) fail(ErrorCode::UnsupportedVersion);
  const MessageCipherKeys keys = derive_message_cipher_keys(message_key);
  const HmacSha256Output mac = hmac_sha256(keys.mac_key.view(), message.authenticated());
  // The comparison takes the same time wherever the bytes differ, and failing here keeps
  // unauthenticated ciphertext away from decryption and its padding check.
  if (!constant_time_equal(mac.data(), message.mac().data(), kMacSize)) {
    fail(ErrorCode::BadMac);
  }
  return aes256_cbc_decrypt(keys.aes_key.data(), keys.iv.data(), message.ciphertext());
}

}  // namespace kqs::engine::olm
