// Server-side key backup: the backup decryption key, and the sessions of a
// backup decrypted into a keyring or encrypted from one.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/results.h"
#include "binding/vectors.h"
#include "client/columns.h"
#include "client/keyring_handle.h"
#include "client/recovery_failures.h"
#include "client/recovery_handles.h"
#include "client/recovery_key_text.h"
#include "client/recovery_sessions.h"
#include "client/routines.h"
#include "engine/crypto/x25519.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"
#include "engine/error.h"
#include "engine/recovery/backup.h"
#include "engine/secret/secret_buffer.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace recovery = kqs::engine::recovery;
using kqs::client::BackupKeyObject;
using kqs::client::KeyringObject;

namespace {

const char* decrypt_error_message(engine::ErrorCode code) {
  switch (code) {
    case engine::ErrorCode::BadMac: return "backup session MAC check failed";
    case engine::ErrorCode::NonContributoryKey: return "non-contributory backup ephemeral key";
    default: return "backup session does not decrypt";
  }
}

// One entry: its session data decrypted and its session object checked
// against the ids and index it was filed under. The message of the first
// failure, or null with the session in `out`.
const char* decrypt_entry(const BackupKeyObject& key, simdjson::ondemand::parser& parser,
                          const recovery::BackupSessionText& text, std::string_view session_id,
                          std::int64_t first_index,
                          std::optional<engine::matrix::KeyringEntry>& out) {
  recovery::BackupSessionData data;
  try {
    data = recovery::parse_backup_session(text);
  } catch (const engine::Error&) {
    return "backup session data is malformed";
  }
  engine::SecretBytes plaintext;
  try {
    plaintext = recovery::backup_decrypt(data, key.key, simdjson::SIMDJSON_PADDING);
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
  kqs::client::SessionObject session = kqs::client::read_session_object(value, false);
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

}  // namespace

SEXP kqc_backup_key_new() {
  return run_routine("kqc_backup_key_new", [&](Frame& frame) -> SEXP {
    auto object = std::make_unique<BackupKeyObject>();
    object->key = engine::generate_curve25519_secret();
    return make_handle(frame, std::move(object));
  });
}

SEXP kqc_backup_key_read(SEXP text, SEXP base64) {
  return run_routine("kqc_backup_key_read", [&](Frame& frame) -> SEXP {
    const std::string_view typed = read_text(frame, text, "text");
    const std::uint64_t form = read_count(frame, base64, "base64");
    if (form > 1) throw RoutineError("base64 must be 0 or 1");
    auto object = std::make_unique<BackupKeyObject>();
    object->key = form == 1 ? kqs::client::read_base64_key(typed, "invalid backup key base64")
                            : kqs::client::read_private_key_text(typed);
    return make_handle(frame, std::move(object));
  });
}

SEXP kqc_backup_key_info(SEXP key) {
  return run_routine("kqc_backup_key_info", [&](Frame& frame) -> SEXP {
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    const engine::Curve25519PublicKey public_key = recovery::backup_public_key(object.key);
    return make_string(frame, kqs::client::public_key_text(public_key.view()));
  });
}

SEXP kqc_backup_key_text(SEXP key) {
  return run_routine("kqc_backup_key_text", [&](Frame& frame) -> SEXP {
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    return kqs::client::make_key_text(frame, object.key.view());
  });
}

SEXP kqc_backup_key_base64(SEXP key) {
  return run_routine("kqc_backup_key_base64", [&](Frame& frame) -> SEXP {
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    const engine::SecretBytes text =
        engine::base64_encode_secret(object.key.view(), engine::Base64Output::Unpadded);
    return make_string(frame, std::string_view(reinterpret_cast<const char*>(text.data()),
                                               text.size()));
  });
}

SEXP kqc_backup_decrypt(SEXP key, SEXP room_ids, SEXP session_ids, SEXP first_indexes,
                        SEXP ephemerals, SEXP ciphertexts, SEXP macs) {
  return run_routine("kqc_backup_decrypt", [&](Frame& frame) -> SEXP {
    const auto rooms = read_texts(frame, room_ids, "room_ids");
    const auto ids = read_texts(frame, session_ids, "session_ids");
    const std::vector<std::int64_t> first = read_whole_numbers(first_indexes, "first_indexes");
    const auto ephemeral = read_texts(frame, ephemerals, "ephemerals");
    const auto ciphertext = read_texts(frame, ciphertexts, "ciphertexts");
    const auto mac = read_texts(frame, macs, "macs");
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    const std::size_t n = rooms.size();
    if (first.size() != n || ids.size() != n || ephemeral.size() != n ||
        ciphertext.size() != n || mac.size() != n) {
      throw RoutineError("backup columns differ in length");
    }
    auto keyring = std::make_unique<KeyringObject>();
    kqs::client::FailureRows failures;
    simdjson::ondemand::parser parser;
    for (std::size_t i = 0; i < n; ++i) {
      const recovery::BackupSessionText text{std::string(ephemeral[i]),
                                             std::string(ciphertext[i]), std::string(mac[i])};
      std::optional<engine::matrix::KeyringEntry> entry;
      const char* failure = decrypt_entry(object, parser, text, ids[i], first[i], entry);
      if (failure != nullptr) {
        failures.add(rooms[i], ids[i], failure);
      } else {
        keyring->keyring.add(rooms[i], std::move(*entry));
      }
    }
    NamedList result(frame, {"keyring", "failures"});
    result.adopt(0, make_handle(frame, std::move(keyring)));
    result.adopt(1, failures.columns(frame));
    return result.finish();
  });
}

namespace {

constexpr const char* kNotBackup = "backup JSON is not a key backup";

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

// The texts of one entry as the list path gives them: empty when missing or
// not strings (then reported as malformed), -1 for a missing index.
struct EntryText {
  std::int64_t first_index = -1;
  recovery::BackupSessionText text;
};

bool read_entry_text(simdjson::ondemand::value value, EntryText& out) {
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

SEXP kqc_backup_decrypt_json(SEXP key, SEXP text) {
  return run_routine("kqc_backup_decrypt_json", [&](Frame& frame) -> SEXP {
    const std::string_view json = read_text(frame, text, "text");
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    // The backup is public: its text is copied into a padded buffer and
    // read with simdjson's own string decoding.
    const simdjson::padded_string input(json);
    simdjson::ondemand::parser reader;
    simdjson::ondemand::document document;
    simdjson::ondemand::value top;
    if (reader.iterate(input).get(document) || document.get_value().get(top)) {
      throw RoutineError(kNotBackup);
    }
    auto keyring = std::make_unique<KeyringObject>();
    kqs::client::FailureRows failures;
    simdjson::ondemand::parser parser;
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
            EntryText entry;
            if (!read_entry_text(e, entry)) return false;
            std::optional<engine::matrix::KeyringEntry> session;
            const char* failure =
                decrypt_entry(object, parser, entry.text, id, entry.first_index, session);
            if (failure != nullptr) {
              failures.add(room, id, failure);
            } else {
              keyring->keyring.add(room, std::move(*session));
            }
            return true;
          });
        });
      });
    });
    if (!read || !has_rooms || document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      throw RoutineError(kNotBackup);
    }
    NamedList result(frame, {"keyring", "failures"});
    result.adopt(0, make_handle(frame, std::move(keyring)));
    result.adopt(1, failures.columns(frame));
    return result.finish();
  });
}

SEXP kqc_backup_encrypt(SEXP keyring, SEXP public_key) {
  return run_routine("kqc_backup_encrypt", [&](Frame& frame) -> SEXP {
    const std::string_view key_text = read_text(frame, public_key, "public_key");
    const KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const auto backup_public = engine::parse_curve25519_key_text(key_text);
    if (!backup_public) throw RoutineError("invalid curve25519 base64 key");
    const std::size_t n = object.keyring.size();
    NamedList result(frame, {"room_id", "session_id", "first_message_index", "forwarded_count",
                             "ephemeral", "ciphertext", "mac"});
    SEXP room = kqs::client::make_column(frame, STRSXP, n);
    result.adopt(0, room);
    SEXP session = kqs::client::make_column(frame, STRSXP, n);
    result.adopt(1, session);
    SEXP first = kqs::client::make_column(frame, REALSXP, n);
    result.adopt(2, first);
    SEXP forwarded = kqs::client::make_column(frame, REALSXP, n);
    result.adopt(3, forwarded);
    SEXP columns[3];
    for (int c = 0; c < 3; ++c) {
      columns[c] = kqs::client::make_column(frame, STRSXP, n);
      result.adopt(4 + c, columns[c]);
    }
    std::size_t i = 0;
    object.keyring.for_each([&](std::string_view room_id, const auto& entry) {
      engine::SecretBuffer json(768);
      kqs::client::write_session_object(json, room_id, entry, false);
      const engine::SecretBytes plaintext = json.take();
      recovery::BackupSessionData data;
      try {
        data = recovery::backup_encrypt(plaintext.view(), *backup_public);
      } catch (const engine::Error&) {
        throw RoutineError("non-contributory backup public key");
      }
      const recovery::BackupSessionText text = recovery::format_backup_session(data);
      kqs::client::set_text(room, i, room_id);
      kqs::client::set_text(session, i,
                            kqs::client::public_key_text(entry.session.session_id().view()));
      REAL(first)[i] = entry.session.first_known_index();
      REAL(forwarded)[i] = static_cast<double>(entry.forwarding_chain.size());
      kqs::client::set_text(columns[0], i, text.ephemeral);
      kqs::client::set_text(columns[1], i, text.ciphertext);
      kqs::client::set_text(columns[2], i, text.mac);
      ++i;
    });
    return result.finish();
  });
}
