// Key recovery: reading a key export file written with 500,000 PBKDF2 rounds
// against OpenSSL's PKCS5_PBKDF2_HMAC alone for those rounds, and decrypting
// 10,000 backed-up sessions from their base64 members against 10,000 X25519
// agreements and AES-256-CBC decryptions of records of the same size.
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/crypto/x25519.h"
#include "engine/recovery/backup.h"
#include "engine/recovery/key_export.h"

using namespace kqs::engine;
using namespace kqs::engine::recovery;
using namespace kqs_bench;

namespace {

constexpr std::uint32_t kExportRounds = 500'000;
constexpr std::size_t kSessions = 10'000;
const ByteView kPassphrase(std::string_view("a passphrase of the usual length"));

// A file of 20 sessions' worth of JSON (about 12 KiB): its AES-CTR and HMAC
// are a rounding error next to the rounds.
Call read_export(std::size_t) {
  const Bytes plaintext = pattern_bytes(20 * kBackupRecordPlaintext);
  auto file = std::make_shared<std::string>(
      write_key_export(view_of(plaintext), kPassphrase, kExportRounds));
  return [file](std::size_t) {
    const SecretBytes read = read_key_export(*file, kPassphrase);
    benchmark::DoNotOptimize(read.data());
  };
}

// The sessions as a backup response carries them: base64 texts, parsed and
// decrypted one by one.
Call decrypt_backup(std::size_t) {
  auto key = std::make_shared<BackupKey>(generate_curve25519_secret());
  auto sessions = std::make_shared<std::vector<BackupSessionText>>();
  const Bytes plaintext = pattern_bytes(kBackupRecordPlaintext);
  const Curve25519PublicKey backup_public = backup_public_key(*key);
  for (std::size_t i = 0; i < kSessions; ++i) {
    sessions->push_back(
        format_backup_session(backup_encrypt(view_of(plaintext), backup_public)));
  }
  return [key, sessions](std::size_t) {
    for (const BackupSessionText& text : *sessions) {
      const SecretBytes session = backup_decrypt(parse_backup_session(text), *key);
      benchmark::DoNotOptimize(session.data());
    }
  };
}

const bool registered = [] {
  register_row({"key_export_read_500k", 1, "pbkdf2_sha512", fixed_size(kExportRounds),
                read_export, 11});
  register_row({"backup_decrypt_10000", 1, "backup_sessions", fixed_size(kSessions),
                decrypt_backup, 11});
  return true;
}();

}  // namespace
