#ifndef KQS_ENGINE_RECOVERY_BACKUP_H
#define KQS_ENGINE_RECOVERY_BACKUP_H

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/bytes.h"
#include "engine/crypto/x25519.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::recovery {

/// The name of the server-side key backup algorithm this file implements.
inline constexpr std::string_view kBackupAlgorithm =
    "m.megolm_backup.v1.curve25519-aes-sha2";

/// The backup decryption key: a Curve25519 private key.
using BackupKey = Curve25519SecretKey;

inline constexpr std::size_t kBackupMacSize = 8;
using BackupMac = FixedBytes<kBackupMacSize, struct BackupMacTag>;

/// One encrypted session as stored in a backup (`session_data`): the
/// writer's ephemeral public key, the AES-256-CBC ciphertext of the session
/// object and the 8-byte tag.
struct BackupSessionData {
  Curve25519PublicKey ephemeral;
  Bytes ciphertext;
  BackupMac mac;
};

/// The same members as their base64 texts in JSON.
struct BackupSessionText {
  std::string ephemeral;
  std::string ciphertext;
  std::string mac;
};

/// The same members as views, into the JSON text they were read from.
struct BackupSessionTextView {
  std::string_view ephemeral;
  std::string_view ciphertext;
  std::string_view mac;
};

/// The public key of a backup (`auth_data.public_key`): X25519(key, 9).
Curve25519PublicKey backup_public_key(const BackupKey& key) noexcept;

/// Encrypts `plaintext` (the session object as JSON) for the backup whose
/// public key is `backup_public` under a fresh ephemeral key. Throws
/// Error(NonContributoryKey) for a low-order public key.
BackupSessionData backup_encrypt(ByteView plaintext,
                                 const Curve25519PublicKey& backup_public);

/// Decrypts one session. The tag is checked first, in constant time; it
/// is HMAC-SHA-256 of the empty string, truncated to 8 bytes, under the MAC
/// key derived from the agreement, which is what every backup writer puts
/// there. It therefore proves only that `ephemeral` was made for this
/// backup key and says nothing about the ciphertext: callers validate the
/// plaintext as untrusted input. Throws Error(BadMac) when the tag does
/// not match (another backup's key), Error(NonContributoryKey) for a
/// low-order ephemeral key, Error(BadPadding) for a ciphertext that does
/// not decrypt to padded data. The result keeps at least `spare` zeroed
/// bytes of capacity after its end, for JSON parsers that read ahead.
SecretBytes backup_decrypt(const BackupSessionData& data, const BackupKey& key,
                           std::size_t spare = 0);

/// Reads the three base64 members (standard alphabet, "=" optional): the
/// ephemeral key must give 32 bytes and the tag 8. Throws Error(BadMessage).
BackupSessionData parse_backup_session(const BackupSessionTextView& text);
inline BackupSessionData parse_backup_session(const BackupSessionText& text) {
  return parse_backup_session(BackupSessionTextView{text.ephemeral, text.ciphertext, text.mac});
}

/// The three members as unpadded base64.
BackupSessionText format_backup_session(const BackupSessionData& data);

}  // namespace kqs::engine::recovery

#endif
