#ifndef KQS_CLIENT_RECOVERY_BACKUP_ENTRIES_H
#define KQS_CLIENT_RECOVERY_BACKUP_ENTRIES_H

// The entries of a server-side key backup, read and decrypted one by one.

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/matrix/keyring.h"
#include "engine/recovery/backup.h"

namespace kqs::client {

/// One entry as filed: its index (-1 when it gave none that is a whole
/// number) and its session data's texts (empty when missing or not
/// strings, which decrypting then reports as malformed). The texts are views
/// into the backup's JSON, or into `unescaped` for the rare one written with
/// escapes; the entry is therefore never copied.
struct BackupEntryText {
  BackupEntryText() = default;
  BackupEntryText(const BackupEntryText&) = delete;
  BackupEntryText& operator=(const BackupEntryText&) = delete;

  std::int64_t first_index = -1;
  engine::recovery::BackupSessionTextView text;
  std::string unescaped[3];
};

/// Decrypts one entry filed under `session_id` and checks its session in
/// full: the tag covers no ciphertext, so the plaintext is untrusted. The
/// fixed message of the first failure, or null with the session in `out`.
const char* decrypt_backup_entry(const engine::recovery::BackupKey& key,
                                 simdjson::ondemand::parser& parser,
                                 const engine::recovery::BackupSessionTextView& text,
                                 std::string_view session_id, std::int64_t first_index,
                                 std::optional<engine::matrix::KeyringEntry>& out);

using BackupEntryVisit = std::function<void(std::string_view room_id, std::string_view session_id,
                                            const BackupEntryText& entry)>;

/// Walks a whole backup, {"rooms": {room: {"sessions": {id: entry}}}},
/// calling `visit` for each entry in document order. Rooms and entries
/// that are not objects are skipped or reported empty. False when the JSON
/// is broken or has no "rooms" object.
bool read_backup_json(simdjson::ondemand::value top, const BackupEntryVisit& visit);

}  // namespace kqs::client

#endif
