// The entries of a key backup: each decrypted and its session checked as
// untrusted input, and the whole backup's JSON walked entry by entry.

#include "client/recovery_backup_entries.h"

#include <utility>

#include "client/recovery_sessions.h"
#include "engine/encoding/key_text.h"
#include "engine/matrix/event_json.h"
#include "engine/error.h"

namespace kqs::client {

namespace engine = kqs::engine;
namespace recovery = kqs::engine::recovery;
namespace ej = kqs::engine::matrix::event_json;

namespace {

// The messages are string literals, so callers can keep the pointer without owning it. None may be
// null, because decrypt_backup_entry returns null to mean success.
const char* decrypt_error_message(engine::ErrorCode code) {
  switch (code) {
    case engine::ErrorCode::BadMac: return "backup session MAC check failed";
    case engine::ErrorCode::NonContributoryKey: return "non-contributory backup ephemeral key";
    default: return "backup session does not decrypt";
  }
}

// Walks an object member by member; `visit(name, value)` returns false to
// stop. False when the JSON is broken or not an object. Names are read from
// the text itself, never unescaped into the parser.
template <class Visit>
bool each_member(simdjson::ondemand::value value, Visit&& visit) {
  simdjson::ondemand::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    simdjson::ondemand::field field;
    // The parser works lazily, so a syntax error can surface at any member and not just when the
    // object is opened.
    if (std::move(member).get(field)) return false;
    const auto name = ej::key_token(field.key());
    // A false from `visit` is passed up exactly like broken JSON. Visitors therefore return true
    // for members they merely ignore, and the loop skips whatever part of the value they left
    // unread.
    if (!name || !visit(*name, field.value())) return false;
  }
  return true;
}

// The text of a string: a view into the JSON, or for one written with
// escapes its value unescaped into `store`.
std::string_view text_of(const ej::StringToken& token, std::string& store) {
  if (!token.escaped) return token.inner;
  store.resize(token.inner.size());
  store.resize(ej::unescape(token.inner, reinterpret_cast<std::uint8_t*>(store.data())));
  return store;
}

bool read_session_data(simdjson::ondemand::value data, BackupEntryText& out) {
  return each_member(data, [&](const ej::StringToken& member, simdjson::ondemand::value text) {
    // The slot indexes both `unescaped` and `places`, so the order here, in the struct's use and
    // in `places` must stay the same. Unknown names get -1 and are skipped.
    const int slot = ej::key_is(member, "ephemeral")    ? 0
                     : ej::key_is(member, "ciphertext") ? 1
                     : ej::key_is(member, "mac")        ? 2
                                                        : -1;
    simdjson::ondemand::json_type type;
    if (slot < 0 || text.type().get(type) || type != simdjson::ondemand::json_type::string) {
      return true;
    }
    // The raw token has to be taken before the value is consumed. The get_raw_json_string call
    // below is there to move the parser past the string; its result is not used.
    const auto token = ej::string_token(text.raw_json_token());
    simdjson::ondemand::raw_json_string consumed;
    if (!token || text.get_raw_json_string().get(consumed)) return true;
    // Each slot has its own store, so unescaping the ciphertext cannot overwrite an ephemeral key
    // that was also escaped. If a name occurs twice, the later string wins.
    const std::string_view value = text_of(*token, out.unescaped[slot]);
    std::string_view* places[] = {&out.text.ephemeral, &out.text.ciphertext, &out.text.mac};
    *places[slot] = value;
    return true;
  });
}

bool read_entry_text(simdjson::ondemand::value value, BackupEntryText& out) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type)) return false;
  // Anything else is left with empty texts, reported as malformed.
  if (type != simdjson::ondemand::json_type::object) return true;
  return each_member(value, [&](const ej::StringToken& name, simdjson::ondemand::value item) {
    if (ej::key_is(name, "first_message_index")) {
      std::uint64_t index;
      // An index of 7 is kept. A string, a negative number, a fraction or anything from 2^53 up
      // leaves first_index at -1, and decrypt_backup_entry then makes no index comparison.
      if (!item.get_uint64().get(index) && index < (std::uint64_t{1} << 53)) {
        out.first_index = static_cast<std::int64_t>(index);
      }
      return true;
    }
    if (!ej::key_is(name, "session_data")) return true;
    simdjson::ondemand::json_type data_type;
    if (item.type().get(data_type)) return false;
    if (data_type != simdjson::ondemand::json_type::object) return true;
    return read_session_data(item, out);
  });
}

}  // namespace

// The checks run from the outside in: the three texts, the decryption, the session object, then
// the id and index the entry was filed with. `out` is assigned in the last step alone, so a
// failure leaves it as the caller passed it.
const char* decrypt_backup_entry(const recovery::BackupKey& key,
                                 simdjson::ondemand::parser& parser,
                                 const recovery::BackupSessionTextView& text,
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
    // simdjson may read a little past the end of its input. Asking for that padding here lets the
    // plaintext be parsed where it lies, without a second copy of the session key.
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
  // Must precede the end-of-text test, since a reader that stopped at a failure may not have
  // reached the end. It also guards the uses of session.entry below.
  if (session.failure != nullptr) return session.failure;
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return "session object is malformed";
  }
  const auto id = engine::decode_ed25519_key_text(session_id);
  // The filed id is decoded and compared as a key, not as text. An id that does not decode gives
  // the same failure as one that differs.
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


// By the time a later part proves broken, `visit` has already run for the entries before it, so a
// caller must discard what it gathered when this returns false. {"rooms":{}} is true with no
// visits, while {} is false because `has_rooms` was never set.
bool read_backup_json(simdjson::ondemand::value top, const BackupEntryVisit& visit) {
  bool has_rooms = false;
  std::string room_store, id_store;
  const bool read = each_member(top, [&](const ej::StringToken& name, simdjson::ondemand::value v) {
    if (!ej::key_is(name, "rooms")) return true;
    has_rooms = true;
    return each_member(v, [&](const ej::StringToken& room_name, simdjson::ondemand::value r) {
      simdjson::ondemand::json_type type;
      if (r.type().get(type)) return false;
      if (type != simdjson::ondemand::json_type::object) return true;
      // This view is used for all sessions of the room, so it needs a store apart from `id_store`,
      // which may be rewritten at each session.
      const std::string_view room = text_of(room_name, room_store);
      return each_member(r, [&](const ej::StringToken& member, simdjson::ondemand::value s) {
        if (!ej::key_is(member, "sessions")) return true;
        if (s.type().get(type)) return false;
        if (type != simdjson::ondemand::json_type::object) return true;
        return each_member(s, [&](const ej::StringToken& id, simdjson::ondemand::value e) {
          // Made anew for each session, so an index or text missing here cannot be taken over from
          // the previous entry. The views passed to `visit` are good only during that call.
          BackupEntryText entry;
          if (!read_entry_text(e, entry)) return false;
          visit(room, text_of(id, id_store), entry);
          return true;
        });
      });
    });
  });
  return read && has_rooms;
}

}  // namespace kqs::client
