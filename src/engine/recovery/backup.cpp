/*
 * Encrypts and decrypts single backup entries and converts them to and from base64 text. Both
 * directions reach the same 80 derived bytes through one X25519 agreement: the writer from a
 * one-off secret and the backup's public key, the reader from the backup key and the ephemeral
 * public key stored in the entry. Entries read as text pass through parse_backup_session before
 * backup_decrypt, and those from backup_encrypt go out through format_backup_session.
 */
#include "engine/recovery/backup.h"

#include <optional>

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/hkdf.h"
#include "engine/crypto/hmac.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"
#include "engine/error.h"
#include "engine/secret/secret_array.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::recovery {

namespace {

// okm = HKDF-SHA-256(salt = zeros(32), ikm = X25519 output, info = "", 80):
// the AES key, the MAC key, then the CBC IV.
struct SessionKeys {
  // Bytes 0 to 31 are the AES key, 32 to 63 the MAC key and 64 to 79 the IV; 32 + 32 + 16 gives
  // the 80.
  SecretArray<80> okm;
  const std::uint8_t* aes_key() const noexcept { return okm.data(); }
  ByteView mac_key() const noexcept { return ByteView(okm.data() + 32, 32); }
  const std::uint8_t* iv() const noexcept { return okm.data() + 64; }
};

SessionKeys session_keys(const SharedSecret& shared) noexcept {
  SessionKeys keys;
  hkdf_sha256(ByteView(), ByteView(shared.data(), shared.size()), ByteView(),
              keys.okm.data(), keys.okm.size());
  return keys;
}

// The tag over the empty string (see the header).
BackupMac session_tag(const SessionKeys& keys) noexcept {
  const HmacSha256Output full = hmac_sha256(keys.mac_key(), ByteView());
  return BackupMac(full.data());
}

}  // namespace

Curve25519PublicKey backup_public_key(const BackupKey& key) noexcept {
  return curve25519_public_key(key);
}

BackupSessionData backup_encrypt(ByteView plaintext,
                                 const Curve25519PublicKey& backup_public) {
  // The IV is derived from the agreement as well, so a new pair per call is what keeps the AES key
  // and IV from repeating between entries of one backup.
  const Curve25519KeyPair ephemeral = Curve25519KeyPair::generate();
  const SessionKeys keys = session_keys(x25519(ephemeral.secret, backup_public));
  BackupSessionData data;
  data.ephemeral = ephemeral.public_key;
  data.ciphertext = aes256_cbc_encrypt(keys.aes_key(), keys.iv(), plaintext);
  data.mac = session_tag(keys);
  return data;
}

SecretBytes backup_decrypt(const BackupSessionData& data, const BackupKey& key,
                           std::size_t spare) {
  const SessionKeys keys = session_keys(x25519(key, data.ephemeral));
  const BackupMac expected = session_tag(keys);
  // Comes before decryption so that a wrong backup key is reported as BadMac and not as a padding
  // error.
  if (!constant_time_equal(expected.data(), data.mac.data(), kBackupMacSize)) {
    fail(ErrorCode::BadMac);
  }
  return aes256_cbc_decrypt(keys.aes_key(), keys.iv(), ByteView(data.ciphertext), spare);
}

BackupSessionData parse_backup_session(const BackupSessionTextView& text) {
  BackupSessionData data;
  const std::optional<Curve25519PublicKey> ephemeral =
      parse_curve25519_key_text(text.ephemeral);
  // All three are public, decoded by table, the ciphertext straight into
  // its own buffer.
  const std::optional<ByteView> ciphertext =
      base64_decode_public_into(text.ciphertext, Base64Alphabet::Standard, data.ciphertext);
  // The tag has a fixed size, but a ciphertext of unsuitable length passes here and only fails in
  // backup_decrypt.
  if (!ephemeral || !ciphertext ||
      !base64_decode_public_exact(text.mac, Base64Alphabet::Standard, data.mac.data(),
                                  data.mac.size())) {
    fail(ErrorCode::BadMessage);
  }
  data.ephemeral = *ephemeral;
  // The view's size is the decoded length; bytes left beyond it would be taken for ciphertext.
  data.ciphertext.resize(ciphertext->size());
  return data;
}

BackupSessionText format_backup_session(const BackupSessionData& data) {
  return {base64_encode(data.ephemeral.view(), Base64Output::Unpadded),
          base64_encode(ByteView(data.ciphertext), Base64Output::Unpadded),
          base64_encode(data.mac.view(), Base64Output::Unpadded)};
}

}  // namespace kqs::engine::recovery
