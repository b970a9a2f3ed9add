// Batch decryption of Megolm room events against a keyring: one call for a
// whole batch, one row of results per event in input order. A failed event
// gets the name of its failure and never stops the others.

#include <cstddef>
#include <optional>
#include <vector>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/results.h"
#include "binding/vectors.h"
#include "client/columns.h"
#include "client/keyring_handle.h"
#include "client/routines.h"
#include "engine/matrix/room_events.h"

using namespace kqs::binding;
namespace matrix = kqs::engine::matrix;
using kqs::client::KeyringObject;
using kqs::client::make_column;
using kqs::client::set_texts;

namespace {

constexpr const char* kColumns[] = {"session_id", "type",  "content",  "body",
                                    "error",      "message_index", "replayed"};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

std::optional<std::string_view> text_if(bool present, std::string_view text) {
  if (!present) return std::nullopt;
  return text;
}

}  // namespace

SEXP kqc_room_events_decrypt(SEXP keyring, SEXP content, SEXP room_id, SEXP event_id,
                             SEXP origin_server_ts, SEXP keep_replays) {
  return run_routine("kqc_room_events_decrypt", [&](Frame& frame) -> SEXP {
    const auto contents = read_texts(frame, content, "content");
    const auto rooms = read_texts(frame, room_id, "room_id");
    const auto ids = read_texts(frame, event_id, "event_id");
    const auto stamps = read_whole_numbers(origin_server_ts, "origin_server_ts");
    const std::uint64_t keep = read_count(frame, keep_replays, "keep_replays");
    KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const std::size_t n = contents.size();
    if (rooms.size() != n || ids.size() != n || stamps.size() != n) {
      throw RoutineError("event columns differ in length");
    }
    std::vector<matrix::RoomEvent> events(n);
    for (std::size_t i = 0; i < n; ++i) events[i] = {contents[i], rooms[i], ids[i], stamps[i]};

    NamedList result(frame, kColumnCount);
    SEXP columns[kColumnCount];
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      const SEXPTYPE type = c < 5 ? STRSXP : c == 5 ? REALSXP : LGLSXP;
      columns[c] = make_column(frame, type, n);
      result.set_name(c, kColumns[c]);
    }
    double* index = REAL(columns[5]);
    int* replayed = LOGICAL(columns[6]);
    for (std::size_t i = 0; i < n; ++i) {
      index[i] = NA_REAL;
      replayed[i] = FALSE;
    }
    // Each result goes straight into the columns, so that no more than one
    // event's plaintext is held natively at a time.
    const matrix::EventSink sink = [&](std::size_t i, matrix::DecryptedEvent&& out) {
      const bool ok = out.error == matrix::EventError::None;
      const std::optional<std::string_view> texts[] = {
          text_if(!out.session_id.empty(), out.session_id), text_if(ok, out.type),
          text_if(ok, out.content), text_if(ok && out.has_body, out.body),
          text_if(!ok, matrix::event_error_name(out.error))};
      set_texts(columns, i, texts, 5);
      index[i] = ok ? static_cast<double>(out.message_index) : NA_REAL;
      replayed[i] = out.replayed;
    };
    matrix::ReplayRecord fresh;
    matrix::RoomEventDecryptor decryptor;
    decryptor.decrypt(object.keyring, keep != 0 ? object.replays : fresh, events.data(), n, sink);
    // The columns were protected one by one; the list holds them now.
    for (std::size_t c = kColumnCount; c-- > 0;) result.adopt(c, columns[c]);
    return result.finish();
  });
}
