// Decrypting one m.room.encrypted room event content with one inbound group
// session, through the engine's room event decryption: the same content and
// payload reading, the same room check, and the cleartext relation put in
// place of any inside the payload. The session is used in place.
//
// Two routines: one that raises the failure of an event, and a quick one
// for R's common case that never raises and answers NULL for anything it
// does not decrypt (an argument not in plain form included), so that its
// caller sets up no condition handler on the way to a result and takes its
// checked path only when there is something to explain. The quick one
// takes the session object itself and checks its class and room here,
// where it costs nothing next to the decryption, rather than in R, where
// those checks cost several microseconds per event.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/results.h"
#include "binding/unwind.h"
#include "client/routines.h"
#include "engine/encoding/utf8.h"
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

bool is_ascii(std::string_view text) noexcept {
  // Every byte is looked at, 32 at a time without an exit in between, which
  // the compiler turns into vector instructions.
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 32 <= text.size(); i += 32) {
    std::uint64_t chunk[4];
    std::memcpy(chunk, text.data() + i, 32);
    seen |= chunk[0] | chunk[1] | chunk[2] | chunk[3];
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

// A text argument in the form the quick path takes without conversion: a
// character scalar, not NA, in UTF-8 (marked so, or plain ASCII) and valid.
std::optional<std::string_view> plain_text(SEXP value) {
  if (TYPEOF(value) != STRSXP || Rf_xlength(value) != 1) return std::nullopt;
  SEXP element = r_call([value]() -> SEXP { return STRING_ELT(value, 0); });
  if (element == NA_STRING) return std::nullopt;
  const std::string_view text(R_CHAR(element), static_cast<std::size_t>(LENGTH(element)));
  const cetype_t encoding = Rf_getCharCE(element);
  if (encoding == CE_UTF8) {
    if (!engine::is_valid_utf8(text)) return std::nullopt;
    return text;
  }
  if (encoding != CE_NATIVE || !is_ascii(text)) return std::nullopt;
  return text;
}

// The element of a list called `name`, or null.
SEXP list_element(SEXP list, const char* name) {
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return nullptr;
  const R_xlen_t size = Rf_xlength(list);
  if (Rf_xlength(names) != size) return nullptr;
  for (R_xlen_t i = 0; i < size; ++i) {
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return nullptr;
}

// The session for the quick path: a handle, or an inbound session object
// whose handle is live and whose room (if it was shared for one) is
// `room`, so that R needs no checks of its own before the call. Null for
// anything else, which the checked path then explains.
engine::megolm::InboundGroupSession* quick_session(SEXP session, std::string_view room) {
  using Session = engine::megolm::InboundGroupSession;
  if (TYPEOF(session) == EXTPTRSXP) return find_handle<Session>(session);
  if (TYPEOF(session) != VECSXP) return nullptr;
  SEXP handle = nullptr, shared_for = nullptr;
  bool inbound = false;
  r_call([&]() -> SEXP {
    inbound = Rf_inherits(session, "kq_megolm_inbound");
    if (inbound) {
      handle = list_element(session, "handle");
      shared_for = list_element(session, "room_id");
    }
    return R_NilValue;
  });
  if (!inbound || handle == nullptr) return nullptr;
  if (shared_for != nullptr && shared_for != R_NilValue) {
    const auto text = plain_text(shared_for);
    if (!text || *text != room) return nullptr;
  }
  return find_handle<Session>(handle);
}

SEXP event_list(Frame& frame, const matrix::DecryptedEvent& result) {
  NamedList list(frame, {"type", "content", "message_index", "session_id"});
  list.adopt(0, make_string(frame, result.type));
  list.adopt(1, make_string(frame, result.content));
  list.adopt(2, make_index(frame, result.message_index));
  list.adopt(3, make_string(frame, result.session_id));
  return list.finish();
}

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
    const matrix::DecryptedEvent result =
        decryptor().decrypt_with(owner, matrix::RoomEvent{content_text, room, {}, 0});
    if (result.error != matrix::EventError::None) {
      throw RoutineError(event_error_message(result.error));
    }
    return event_list(frame, result);
  });
}

SEXP kqc_megolm_event_try_decrypt(SEXP session, SEXP content, SEXP room_id) {
  return run_routine("kqc_megolm_event_try_decrypt", [&](Frame& frame) -> SEXP {
    const auto content_text = plain_text(content);
    const auto room = plain_text(room_id);
    if (!content_text || !room) return R_NilValue;
    auto* owner = quick_session(session, *room);
    if (owner == nullptr) return R_NilValue;
    const matrix::DecryptedEvent result =
        decryptor().decrypt_with(*owner, matrix::RoomEvent{*content_text, *room, {}, 0});
    if (result.error != matrix::EventError::None) return R_NilValue;
    return event_list(frame, result);
  });
}
