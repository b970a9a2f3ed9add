#ifndef KQS_CLIENT_RECOVERY_SESSIONS_H
#define KQS_CLIENT_RECOVERY_SESSIONS_H

// The session objects of key export files and key backups: a Megolm session
// in the export form with what is known of its origin, as JSON. Export files
// hold an array of them, each with its room id and session id; a backup
// holds one per entry, filed under its room id and session id.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/matrix/keyring.h"
#include "engine/secret/secret_buffer.h"

namespace kqs::client {

inline constexpr std::string_view kMegolmAlgorithm = "m.megolm.v1.aes-sha2";

/// What reading one session object gave. `failure` is null on success and
/// then `entry` holds the session; otherwise it is the fixed message of the
/// first rule the object broke. `room_id` and `session_id` are the texts
/// the object gave (export entries only), kept for failure reports.
struct SessionObject {
  std::string room_id;
  std::string session_id;
  std::optional<engine::matrix::KeyringEntry> entry;
  const char* failure = nullptr;
  /// The JSON itself is broken: a reader of an array cannot go on.
  bool broken = false;
};

/// Reads one session object. `with_ids`: the object carries `room_id` and
/// `session_id` (an export entry) and the session key must give that id.
/// Unknown members are skipped; `shared_history` is true only when it is
/// the literal true. Strings are never unescaped into the parser.
SessionObject read_session_object(simdjson::ondemand::value& value, bool with_ids);

/// Appends the object for `entry` as compact JSON; `room_id` (with its
/// session id) is written when `with_ids`. The session key is written in
/// the export form at the session's first known index; an unknown sender
/// key is written as "" and unknown claimed keys as {}.
void write_session_object(engine::SecretBuffer& out, std::string_view room_id,
                          const engine::matrix::KeyringEntry& entry, bool with_ids);

/// Unpadded standard base64 of a public key.
std::string public_key_text(engine::ByteView key);

}  // namespace kqs::client

#endif
