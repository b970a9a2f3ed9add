// Decrypting one m.room.encrypted room event content with one inbound group
// session, through the engine's batch decryption of room events: the same
// content and payload reading, the same room check, and the cleartext
// relation put in place of any inside the payload.

#include <cstring>
#include <utility>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/results.h"
#include "client/routines.h"
#include "engine/matrix/keyring.h"
#include "engine/matrix/room_events.h"
#include "engine/megolm/inbound_session.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace matrix = kqs::engine::matrix;

namespace {

// The fixed message for each way an event can fail.
const char* event_error_message(matrix::EventError error) {
  switch (error) {
    case matrix::EventError::NotMegolm: return "event content is not a megolm event";
    case matrix::EventError::BadContent: return "malformed megolm event content";
    case matrix::EventError::UnknownSession: return "megolm event is for another session";
    case matrix::EventError::UnknownIndex:
      return "megolm event is older than the session's first known index";
    case matrix::EventError::Authentication: return "megolm decrypt failed";
    case matrix::EventError::BadMessage: return "invalid megolm ciphertext";
    case matrix::EventError::RoomMismatch: return "megolm event payload is for another room";
    case matrix::EventError::BadPayload: return "malformed megolm event payload";
    case matrix::EventError::None: break;
  }
  return "megolm event decryption failed";
}

// The session lent to a one-entry keyring for the call; it goes back to
// its handle however the call ends (moves only, so nothing is copied).
class LentSession {
 public:
  LentSession(engine::megolm::InboundGroupSession& owner, std::string_view room_id)
      : owner_(owner), room_id_(room_id) {
    id_ = owner.session_id();
    keyring_.add(room_id, matrix::KeyringEntry{std::move(owner), {}, {}});
  }
  ~LentSession() {
    matrix::KeyringEntry* entry = keyring_.find(room_id_, id_);
    if (entry != nullptr) owner_ = std::move(entry->session);
  }
  LentSession(const LentSession&) = delete;
  LentSession& operator=(const LentSession&) = delete;
  matrix::Keyring& keyring() noexcept { return keyring_; }

 private:
  engine::megolm::InboundGroupSession& owner_;
  std::string_view room_id_;
  engine::Ed25519PublicKey id_;
  matrix::Keyring keyring_;
};

// One decryptor for the library: it keeps its parsers between calls. R
// calls routines from its main thread only.
matrix::RoomEventDecryptor& decryptor() {
  static matrix::RoomEventDecryptor instance;
  return instance;
}

}  // namespace

SEXP kqc_megolm_decrypt_event(SEXP session, SEXP content, SEXP room_id) {
  return run_routine("kqc_megolm_decrypt_event", [&](Frame& frame) -> SEXP {
    auto& owner = fetch_handle<engine::megolm::InboundGroupSession>(session);
    const std::string_view content_text = read_text(frame, content, "content");
    const std::string_view room = read_text(frame, room_id, "room_id");

    matrix::DecryptedEvent result;
    {
      LentSession lent(owner, room);
      matrix::ReplayRecord replays;
      const matrix::RoomEvent event{content_text, room, {}, 0};
      decryptor().decrypt(lent.keyring(), replays, &event, 1,
                          [&result](std::size_t, matrix::DecryptedEvent&& out) {
                            result = std::move(out);
                          });
    }
    if (result.error != matrix::EventError::None) {
      throw RoutineError(event_error_message(result.error));
    }
    NamedList list(frame, {"type", "content", "message_index", "session_id"});
    list.adopt(0, make_string(frame, result.type));
    list.adopt(1, make_string(frame, result.content));
    list.adopt(2, make_index(frame, result.message_index));
    list.adopt(3, make_string(frame, result.session_id));
    return list.finish();
  });
}
