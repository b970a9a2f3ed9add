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
#include "binding/unwind.h"
#include "binding/vectors.h"
#include "client/columns.h"
#include "client/keyring_handle.h"
#include "client/recovery_backup_entries.h"
#include "client/recovery_failures.h"
#include "client/recovery_handles.h"
#include "client/recovery_key_text.h"
#include "client/recovery_sessions.h"
#include "client/routines.h"
#include "engine/crypto/x25519.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"
#include "engine/encoding/utf8.h"
#include "engine/error.h"
#include "engine/recovery/backup.h"
#include "engine/secret/secret_buffer.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace recovery = kqs::engine::recovery;
using kqs::client::BackupKeyObject;
using kqs::client::KeyringObject;


// The new secret goes straight into the object that the handle takes over, so this call gives R a
// handle and no key text. R sees the key itself through kqc_backup_key_text or
// kqc_backup_key_base64.
SEXP kqc_backup_key_new() {
  return run_routine("kqc_backup_key_new", [&](Frame& frame) -> SEXP {
    auto object = std::make_unique<BackupKeyObject>();
    object->key = engine::generate_curve25519_secret();
    return make_handle(frame, std::move(object));
  });
}

// `base64` picks the decoder for `text`: 1 takes read_base64_key and 0 takes
// read_private_key_text. Any other count, such as 2, is refused before the text is decoded. Both
// decoders fill the same kind of object, so the functions that use the handle need not know how
// the key was written.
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

// The public key is derived from the private key on each call rather than read from the object.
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

// The encoded key is as secret as the key itself, so it is built in SecretBytes and not in a
// std::string. Without padding, the 32 bytes of a Curve25519 key become 43 characters: 40 for the
// first 30 bytes and 3 for the last two.
SEXP kqc_backup_key_base64(SEXP key) {
  return run_routine("kqc_backup_key_base64", [&](Frame& frame) -> SEXP {
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    const engine::SecretBytes text =
        engine::base64_encode_secret(object.key.view(), engine::Base64Output::Unpadded);
    return make_string(frame, std::string_view(reinterpret_cast<const char*>(text.data()),
                                               text.size()));
  });
}

// Row i of the six columns describes one backup entry. An entry that fails to decrypt or breaks a
// rule becomes a row of `failures` and the loop goes on: of three entries where the second has a
// wrong MAC, two end in the keyring and one is reported.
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
    // The loop indexes all six columns with the same i, so a shorter one would be read past its
    // end. Columns of length zero are accepted and give an empty keyring.
    if (first.size() != n || ids.size() != n || ephemeral.size() != n ||
        ciphertext.size() != n || mac.size() != n) {
      throw RoutineError("backup columns differ in length");
    }
    auto keyring = std::make_unique<KeyringObject>();
    kqs::client::FailureRows failures;
    // One parser serves all rows. That works because decrypt_backup_entry is done with its
    // document before it returns.
    simdjson::ondemand::parser parser;
    for (std::size_t i = 0; i < n; ++i) {
      const recovery::BackupSessionTextView text{ephemeral[i], ciphertext[i], mac[i]};
      std::optional<engine::matrix::KeyringEntry> entry;
      const char* failure =
          kqs::client::decrypt_backup_entry(object.key, parser, text, ids[i], first[i], entry);
      if (failure != nullptr) {
        failures.add(rooms[i], ids[i], failure);
      } else {
        // A null `failure` is what guarantees that `entry` holds a session, so it may be
        // dereferenced only in this branch.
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
constexpr const char* kNotUtf8 = "backup JSON is not valid UTF-8";

// The backup's text. It is checked here rather than in R, which takes
// longer over a backup of megabytes, and with its own message, which R
// explains as an argument error.
std::string_view backup_text(Frame& frame, SEXP value) {
  // Must come first: reading element 0 below needs a vector that has one.
  require_scalar(value, "text");
  // Other scalars are read as R writes them, as for every text argument.
  SEXP text = value;
  if (TYPEOF(value) != STRSXP) {
    // The view returned at the end points into R's own string, so the coerced vector has to stay
    // protected by the frame for as long as the caller uses the view.
    text = frame.protect_new([value]() -> SEXP { return Rf_coerceVector(value, STRSXP); });
  }
  SEXP element = r_call([text]() -> SEXP { return STRING_ELT(text, 0); });
  const std::string_view view(R_CHAR(element), static_cast<std::size_t>(LENGTH(element)));
  if (!engine::is_valid_utf8(view)) throw RoutineError(kNotUtf8);
  return view;
}

}  // namespace

// Does the work of kqc_backup_decrypt on the backup's whole JSON, with the same result list.
// Entries are decrypted while the document is being walked, so no columns are built in between. A
// bad entry is a row of `failures`, but broken JSON around the entries fails the whole call.
SEXP kqc_backup_decrypt_json(SEXP key, SEXP text) {
  return run_routine("kqc_backup_decrypt_json", [&](Frame& frame) -> SEXP {
    const std::string_view json = backup_text(frame, text);
    const BackupKeyObject& object = fetch_handle<BackupKeyObject>(key);
    // The backup is public: its text is copied into a padded buffer and
    // read with simdjson's own string decoding.
    const simdjson::padded_string input(json);
    simdjson::ondemand::parser reader;
    simdjson::ondemand::document document;
    simdjson::ondemand::value top;
    // simdjson does not give a bare scalar document as a value, so a text such as 3 is refused
    // here. An array gets past this test and is refused by read_backup_json, which needs an
    // object.
    if (reader.iterate(input).get(document) || document.get_value().get(top)) {
      throw RoutineError(kNotBackup);
    }
    auto keyring = std::make_unique<KeyringObject>();
    kqs::client::FailureRows failures;
    // A second parser is required: an on-demand parser serves one document at a time, and `reader`
    // is still in the middle of the backup when the callback parses a decrypted session.
    simdjson::ondemand::parser parser;
    const bool read = kqs::client::read_backup_json(
        top, [&](std::string_view room, std::string_view id,
                 const kqs::client::BackupEntryText& entry) {
          std::optional<engine::matrix::KeyringEntry> session;
          const char* failure = kqs::client::decrypt_backup_entry(
              object.key, parser, entry.text, id, entry.first_index, session);
          if (failure != nullptr) {
            failures.add(room, id, failure);
          } else {
            keyring->keyring.add(room, std::move(*session));
          }
        });
    // On-demand parsing finds errors only as it reaches them, so sessions may already be in the
    // keyring by now. Throwing drops that keyring, and R never gets a partial one. The location
    // test refuses text after the object, as in {"rooms":{}} x.
    if (!read || document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      throw RoutineError(kNotBackup);
    }
    NamedList result(frame, {"keyring", "failures"});
    result.adopt(0, make_handle(frame, std::move(keyring)));
    result.adopt(1, failures.columns(frame));
    return result.finish();
  });
}

// Gives one row per session of the keyring, in the order for_each visits them. The public key text
// is parsed before any column is made, and an empty keyring gives seven empty columns.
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
      // The three text columns take places 4 to 6, which must match the names "ephemeral",
      // "ciphertext" and "mac" in the list above.
      result.adopt(4 + c, columns[c]);
    }
    std::size_t i = 0;
    object.keyring.for_each([&](std::string_view room_id, const auto& entry) {
      engine::SecretBuffer json(768);
      // The last argument must agree with the one decrypt_backup_entry passes to
      // read_session_object, which is false as well. Key exports use true on both sides.
      kqs::client::write_session_object(json, room_id, entry, false);
      const engine::SecretBytes plaintext = json.take();
      recovery::BackupSessionData data;
      try {
        data = recovery::backup_encrypt(plaintext.view(), *backup_public);
      } catch (const engine::Error&) {
        // All entries are encrypted to the same public key, so a refusal concerns the argument and
        // not one session. It ends the call instead of being reported per row.
        throw RoutineError("non-contributory backup public key");
      }
      const recovery::BackupSessionText text = recovery::format_backup_session(data);
      kqs::client::set_text(room, i, room_id);
      kqs::client::set_text(session, i,
                            kqs::client::public_key_text(entry.session.session_id().view()));
      // Numbers go to R as doubles, which hold whole numbers exactly up to 2^53.
      REAL(first)[i] = entry.session.first_known_index();
      REAL(forwarded)[i] = static_cast<double>(entry.forwarding_chain.size());
      kqs::client::set_text(columns[0], i, text.ephemeral);
      kqs::client::set_text(columns[1], i, text.ciphertext);
      kqs::client::set_text(columns[2], i, text.mac);
      // Advanced once, after all seven columns have been written at i, so that a row keeps
      // describing a single session.
      ++i;
    });
    return result.finish();
  });
}
