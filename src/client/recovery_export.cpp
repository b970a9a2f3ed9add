// Key export files: a passphrase-protected array of Megolm sessions, read
// into a keyring and written from one.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/results.h"
#include "client/columns.h"
#include "client/keyring_handle.h"
#include "client/recovery_failures.h"
#include "client/recovery_sessions.h"
#include "client/routines.h"
#include "engine/error.h"
#include "engine/recovery/key_export.h"
#include "engine/secret/secret_buffer.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace recovery = kqs::engine::recovery;
using kqs::client::KeyringObject;

namespace {

constexpr const char* kNotSessions = "key export contents are not an array of sessions";

const char* export_error_message(engine::ErrorCode code) {
  switch (code) {
    case engine::ErrorCode::TooManyRounds:
      return "key export asks for more PBKDF2 rounds than allowed";
    case engine::ErrorCode::WrongPassphrase:
      return "key export passphrase is wrong or the file was altered";
    default:
      return "key export file is malformed";
  }
}

// A round count is written in 32 bits, and zero rounds derive nothing.
std::uint32_t checked_rounds(std::uint64_t rounds) {
  // The range is tested before the cast, which would keep just the low 32 bits: 2^32 would turn
  // into 0 and 2^32 + 5 into 5.
  if (rounds == 0 || rounds > 0xFFFFFFFFu) throw RoutineError("rounds must be 1 to 2^32 - 1");
  return static_cast<std::uint32_t>(rounds);
}

// The sessions of the plaintext into `keyring`; one that breaks a rule is
// reported in `failures` and the others still read.
void read_sessions(const engine::SecretBytes& plaintext, KeyringObject& keyring,
                   kqs::client::FailureRows& failures) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  simdjson::ondemand::array sessions;
  // The capacity tells simdjson how much room follows the text. kqc_key_export_read asks for that
  // padding when it decrypts, so any other caller must supply it too.
  const simdjson::padded_string_view input(plaintext.data(), plaintext.size(),
                                           plaintext.capacity());
  // The top level must be an array. An empty one is accepted and leaves both the keyring and
  // `failures` empty.
  if (parser.iterate(input).get(document) || document.get_array().get(sessions)) {
    throw RoutineError(kNotSessions);
  }
  for (auto element : sessions) {
    simdjson::ondemand::value value;
    if (std::move(element).get(value)) throw RoutineError(kNotSessions);
    kqs::client::SessionObject session = kqs::client::read_session_object(value, true);
    // `broken` is tested before `failure` because it concerns the JSON itself: the walk cannot go
    // on, so the whole read fails. A mere `failure` costs one session.
    if (session.broken) throw RoutineError(kNotSessions);
    if (session.failure != nullptr) {
      // Here the room and session ids come from the session object, as an export has no outer
      // structure that names them.
      failures.add(session.room_id, session.session_id, session.failure);
      continue;
    }
    keyring.keyring.add(session.room_id, std::move(*session.entry));
  }
  // Nothing may follow the array.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    throw RoutineError(kNotSessions);
  }
}

}  // namespace

// `max_rounds` bounds the key derivation work a file can ask for, since the file states its own
// round count. The limit is checked before the file is read. A refused file or broken contents
// throw, so R gets a keyring only when the whole array was walked.
SEXP kqc_key_export_read(SEXP text, SEXP passphrase, SEXP max_rounds) {
  return run_routine("kqc_key_export_read", [&](Frame& frame) -> SEXP {
    const std::string_view file = read_text(frame, text, "text");
    const std::string_view secret = read_text(frame, passphrase, "passphrase");
    const std::uint32_t limit = checked_rounds(read_count(frame, max_rounds, "max_rounds"));
    engine::SecretBytes plaintext;
    try {
      plaintext = recovery::read_key_export(file, engine::ByteView(secret), limit,
                                            simdjson::SIMDJSON_PADDING);
    } catch (const engine::Error& e) {
      throw RoutineError(export_error_message(e.code()));
    }
    auto keyring = std::make_unique<KeyringObject>();
    kqs::client::FailureRows failures;
    read_sessions(plaintext, *keyring, failures);
    NamedList result(frame, {"keyring", "failures"});
    result.adopt(0, make_handle(frame, std::move(keyring)));
    result.adopt(1, failures.columns(frame));
    return result.finish();
  });
}

// Builds the whole array in memory and then encrypts it in one step. The JSON holds session keys
// in the clear, so it stays in the secret buffer types until write_key_export has made the
// protected text.
SEXP kqc_key_export_write(SEXP keyring, SEXP passphrase, SEXP rounds) {
  return run_routine("kqc_key_export_write", [&](Frame& frame) -> SEXP {
    const std::string_view secret = read_text(frame, passphrase, "passphrase");
    const std::uint64_t asked = read_count(frame, rounds, "rounds");
    const KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const std::uint32_t count = checked_rounds(asked);
    // The size is an estimate that grows with the keyring: ten sessions ask for 1024 + 7000 = 8024
    // bytes.
    engine::SecretBuffer json(1024 + object.keyring.size() * 700);
    json.push_back('[');
    bool first = true;
    object.keyring.for_each([&](std::string_view room_id, const auto& entry) {
      // The comma goes before each session but the first, which leaves none trailing. An empty
      // keyring gives [], which read_sessions accepts.
      if (!first) json.push_back(',');
      first = false;
      // True here matches the flag read_sessions passes to read_session_object, so the two must be
      // changed together.
      kqs::client::write_session_object(json, room_id, entry, true);
    });
    json.push_back(']');
    const engine::SecretBytes plaintext = json.take();
    return make_string(frame, recovery::write_key_export(plaintext.view(),
                                                         engine::ByteView(secret), count));
  });
}
