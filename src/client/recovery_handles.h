#ifndef KQS_CLIENT_RECOVERY_HANDLES_H
#define KQS_CLIENT_RECOVERY_HANDLES_H

// The keys that open a key backup and secret storage, each held by a handle
// so that the key stays in native memory that is wiped when R frees it.

#include "binding/handles.h"
#include "engine/recovery/backup.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::client {

/// A backup decryption key (a Curve25519 private key).
struct BackupKeyObject {
  engine::recovery::BackupKey key;
};

/// A secret-storage key: 32 bytes from a recovery key, or the length a key
/// description's passphrase parameters ask for.
struct StorageKeyObject {
  engine::SecretBytes key;
};

}  // namespace kqs::client

namespace kqs::binding {

template <>
struct HandleKind<client::BackupKeyObject> {
  static constexpr const char* tag = "kq.seal::BackupKey";
  static constexpr const char* wrong_kind = "expected a kq.seal::BackupKey handle";
};

template <>
struct HandleKind<client::StorageKeyObject> {
  static constexpr const char* tag = "kq.seal::SecretStorageKey";
  static constexpr const char* wrong_kind = "expected a kq.seal::SecretStorageKey handle";
};

}  // namespace kqs::binding

#endif
