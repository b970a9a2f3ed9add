// The entries of a key backup: each decrypted and its session checked as
// untrusted input, and the whole backup's JSON walked entry by entry.

#include "client/recovery_backup_entries.h"

#include <utility>

#include "client/recovery_sessions.h"
#include "engine/encoding/key_text.h"
#include "engine/error.h"

namespace kqs::client {

namespace engine = kqs::engine;
namespace recovery = kqs::engine::recovery;

namespace {

const char* decrypt_error_message(engine::ErrorCode code) {
  switch (code) {
    case engine::ErrorCode::BadMac: return "backup session MAC check failed";
    case engine::ErrorCode::NonContributoryKey: return "non-contributory backup ephemeral key";
    default: return "backup session does not decrypt";
  }
}

// Walks an object member by member; `visit(name, value)` returns false to
// stop. False when the JSON is broken or not an object.
template <class Visit>
bool each_member(simdjson::ondemand::value value, Visit&& visit) {
  simdjson::ondemand::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    simdjson::ondemand::field field;
    std::string_view name;
    if (std::move(member).get(field) || field.unescaped_key().get(name)) return false;
    // The name lives in the parser's string buffer until the next string.
    if (!visit(std::string(name), field.value())) return false;
  }
  return true;
}

bool read_entry_text(simdjson::ondemand::value value, BackupEntryText& out) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type)) return false;
  // Anything else is left with empty texts, reported as malformed.
  if (type != simdjson::ondemand::json_type::object) return true;
  return each_member(value, [&](const std::string& name, simdjson::ondemand::value item) {
    if (name == "first_message_index") {
      std::uint64_t index;
      if (!item.get_uint64().get(index) && index < (std::uint64_t{1} << 53)) {
        out.first_index = static_cast<std::int64_t>(index);
      }
      return true;
    }
    if (name != "session_data") return true;
    simdjson::ondemand::json_type data_type;
    if (item.type().get(data_type)) return false;
    if (data_type != simdjson::ondemand::json_type::object) return true;
    return each_member(item, [&](const std::string& member, simdjson::ondemand::value text) {
      std::string* slot = member == "ephemeral"    ? &out.text.ephemeral
                          : member == "ciphertext" ? &out.text.ciphertext
                          : member == "mac"        ? &out.text.mac
                                                   : nullptr;
      std::string_view value_text;
      if (slot != nullptr && !text.get_string().get(value_text)) slot->assign(value_text);
      return true;
    });
  });
}

}  // namespace

const char* decrypt_backup_entry(const recovery::BackupKey& key,
                                 simdjson::ondemand::parser& parser,
                                 const recovery::BackupSessionText& text,
                                 std::string_view session_id, std::int64_t first_index,
                                 std::optional<engine::matrix::KeyringEntry>& out) {
  recovery::BackupSessionData data;
  try {
    data = recovery::parse_backup_session(text);
  } catch (const engine::Error&) {
    return "backup session data is malformed";
  }
  engine::SecretBytes plaintext;
  try {
    plaintext = recovery::backup_decrypt(data, key, simdjson::SIMDJSON_PADDING);
  } catch (const engine::Error& e) {
    return decrypt_error_message(e.code());
  }
  // The tag authenticates nothing of the ciphertext: the object is checked
  // in full as untrusted input.
  simdjson::ondemand::document document;
  simdjson::ondemand::value value;
  const simdjson::padded_string_view input(plaintext.data(), plaintext.size(),
                                           plaintext.capacity());
  if (parser.iterate(input).get(document) || document.get_value().get(value)) {
    return "session object is malformed";
  }
  SessionObject session = read_session_object(value, false);
  if (session.failure != nullptr) return session.failure;
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return "session object is malformed";
  }
  const auto id = engine::decode_ed25519_key_text(session_id);
  if (!id || !(*id == session.entry->session.session_id())) {
    return "session key is filed under another session id";
  }
  // A negative index: the entry gave none.
  if (first_index >= 0 && first_index != session.entry->session.first_known_index()) {
    return "session key starts at another index than its entry says";
  }
  out = std::move(session.entry);
  return nullptr;
}


bool read_backup_json(simdjson::ondemand::value top, const BackupEntryVisit& visit) {
  bool has_rooms = false;
  const bool read = each_member(top, [&](const std::string& name, simdjson::ondemand::value v) {
    if (name != "rooms") return true;
    has_rooms = true;
    return each_member(v, [&](const std::string& room, simdjson::ondemand::value r) {
      simdjson::ondemand::json_type type;
      if (r.type().get(type)) return false;
      if (type != simdjson::ondemand::json_type::object) return true;
      return each_member(r, [&](const std::string& member, simdjson::ondemand::value s) {
        if (member != "sessions") return true;
        if (s.type().get(type)) return false;
        if (type != simdjson::ondemand::json_type::object) return true;
        return each_member(s, [&](const std::string& id, simdjson::ondemand::value e) {
          BackupEntryText entry;
          if (!read_entry_text(e, entry)) return false;
          visit(room, id, entry);
          return true;
        });
      });
    });
  });
  return read && has_rooms;
}

}  // namespace kqs::client
