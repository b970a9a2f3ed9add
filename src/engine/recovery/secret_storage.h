#ifndef KQS_ENGINE_RECOVERY_SECRET_STORAGE_H
#define KQS_ENGINE_RECOVERY_SECRET_STORAGE_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/bytes.h"
#include "engine/recovery/rounds.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::recovery {

inline constexpr std::string_view kSecretStorageAlgorithm =
    "m.secret_storage.v1.aes-hmac-sha2";
inline constexpr std::string_view kStoragePassphraseAlgorithm = "m.pbkdf2";

using StorageIv = std::array<std::uint8_t, kAesBlockSize>;
using StorageMac = std::array<std::uint8_t, kSha256Size>;

/// One encrypted secret (or a key description's check value): AES-256-CTR
/// from `iv` and HMAC-SHA-256 over the ciphertext. All public.
struct EncryptedSecret {
  StorageIv iv{};
  Bytes ciphertext;
  StorageMac mac{};
};

/// The same members as base64 texts.
struct EncryptedSecretText {
  std::string iv;
  std::string ciphertext;
  std::string mac;
};

/// The `passphrase` member of a key description: PBKDF2-HMAC-SHA-512 of the
/// passphrase with `salt` (its UTF-8 bytes, not decoded) and `iterations`
/// rounds, giving `bits` / 8 bytes.
struct StoragePassphrase {
  std::string_view salt;
  std::uint64_t iterations = 0;
  std::uint64_t bits = 256;
};

/// The storage key of a passphrase. Throws Error(BadMessage) for zero
/// iterations or `bits` that are not a multiple of 8 from 8 to 512 (one
/// SHA-512 block), Error(TooManyRounds) above `max_rounds`, both before any
/// derivation.
SecretBytes storage_key_from_passphrase(ByteView passphrase,
                                        const StoragePassphrase& params,
                                        std::uint32_t max_rounds = kDefaultMaxRounds);

/// The key check of a key description for `key` (its `iv` and `mac`; the
/// ciphertext, 32 encrypted zero bytes, is not stored), with a fresh IV
/// (bit 63 cleared) or the given one, used as it is.
EncryptedSecret make_key_check(ByteView key);
EncryptedSecret make_key_check(ByteView key, const StorageIv& iv);

/// Compares the key check of `key` under `check.iv` with `check.mac` in
/// constant time; throws Error(WrongKey) when they differ.
void verify_key_check(ByteView key, const EncryptedSecret& check);

/// Encrypts the secret called `name` (the account-data type it is stored
/// under, bound into the keys) with a fresh IV (bit 63 cleared) or the
/// given one, used as it is.
EncryptedSecret encrypt_secret(ByteView key, std::string_view name, ByteView secret);
EncryptedSecret encrypt_secret(ByteView key, std::string_view name, ByteView secret,
                               const StorageIv& iv);

/// Checks the MAC (constant time) and only then decrypts. Throws
/// Error(BadMac) for a wrong key, a wrong name or altered data, and
/// Error(BadMessage) when the plaintext is not UTF-8 text.
SecretBytes decrypt_secret(ByteView key, std::string_view name,
                           const EncryptedSecret& secret);

/// Reads base64 members with or without "=" padding: `iv` must give 16
/// bytes and `mac` 32. A key check has no ciphertext: `ciphertext` is then
/// empty text. Throws Error(BadMessage).
EncryptedSecret parse_encrypted_secret(const EncryptedSecretText& text);

/// The members as unpadded base64.
EncryptedSecretText format_encrypted_secret(const EncryptedSecret& secret);

}  // namespace kqs::engine::recovery

#endif
