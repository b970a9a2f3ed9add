// Floors of key recovery: the passphrase derivation of a key export file and
// the key agreements and decryptions of a server-side key backup.
#include <openssl/evp.h>

#include <stdexcept>

#include "floors/floor_parts.h"

namespace kqs_bench {

namespace {

// pbkdf2_sha512 (size rounds): OpenSSL's PKCS5_PBKDF2_HMAC with SHA-512 of
// a passphrase and a 16-byte salt into 64 bytes, what an export file's keys
// take.
class Pbkdf2 : public Floor {
 public:
  explicit Pbkdf2(std::size_t rounds) : rounds_(static_cast<int>(rounds)) {
    randombytes_buf(salt_, sizeof salt_);
  }
  void run() override {
    if (PKCS5_PBKDF2_HMAC(kPassphrase, sizeof kPassphrase - 1, salt_, sizeof salt_,
                          rounds_, EVP_sha512(), sizeof out_, out_) != 1) {
      throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    }
  }

 private:
  static constexpr char kPassphrase[] = "a passphrase of the usual length";
  int rounds_;
  Byte salt_[16], out_[64];
};

// backup_sessions (size sessions): per session, X25519 of the backup key and
// the session's ephemeral key and AES-256-CBC decryption of its record
// (kBackupRecordPlaintext bytes, padded), under keys made beforehand.
class BackupSessions : public Floor {
 public:
  explicit BackupSessions(std::size_t count)
      : backup_secret_(random_bytes(32)),
        ephemerals_(count * 32),
        keys_(random_bytes(count * 48)),
        records_(count * cbc_size(kBackupRecordPlaintext)),
        out_(cbc_size(kBackupRecordPlaintext) + 16) {
    const Buffer plaintext = random_bytes(kBackupRecordPlaintext);
    const std::size_t record = cbc_size(kBackupRecordPlaintext);
    for (std::size_t i = 0; i < count; ++i) {
      Byte secret[32];
      x25519_keygen(secret, ephemerals_.data() + 32 * i);
      cbc_.encrypt(keys_.data() + 48 * i, keys_.data() + 48 * i + 32, plaintext.data(),
                   plaintext.size(), records_.data() + record * i);
    }
  }
  void run() override {
    const std::size_t record = cbc_size(kBackupRecordPlaintext);
    for (std::size_t i = 0; i < ephemerals_.size() / 32; ++i) {
      x25519(backup_secret_.data(), ephemerals_.data() + 32 * i, shared_);
      cbc_.decrypt(keys_.data() + 48 * i, keys_.data() + 48 * i + 32,
                   records_.data() + record * i, record, out_.data());
    }
  }

 private:
  EvpCipher cbc_{"AES-256-CBC"};
  Buffer backup_secret_, ephemerals_, keys_, records_, out_;
  Byte shared_[32];
};

}  // namespace

std::unique_ptr<Floor> pbkdf2_floor(std::size_t rounds) {
  return std::make_unique<Pbkdf2>(rounds);
}

std::unique_ptr<Floor> backup_sessions_floor(std::size_t count) {
  return std::make_unique<BackupSessions>(count);
}

}  // namespace kqs_bench
