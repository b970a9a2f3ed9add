// Batch decryption of room events whose result texts go back packed (one raw
// vector, and where each text lies in it): the form a worker of a parallel
// run returns, so that its result crosses the connection as a few vectors,
// a body that is a stretch of its content not sent twice. The texts become
// character columns in the parent (packed_texts.cpp).

#include <cstddef>
#include <cstring>
#include <string_view>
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
#include "engine/secret/secret_buffer.h"

using namespace kqs::binding;
namespace matrix = kqs::engine::matrix;
using kqs::client::KeyringObject;
using kqs::client::make_column;

namespace {

// The text columns of a result, in the order of their spans.
enum TextColumn { kSessionId, kType, kContent, kBody, kError, kTextColumns };

// The result texts of a batch, end to end. They are plaintext: the buffer
// is wiped when it grows and when it is released.
class PackedTexts {
 public:
  PackedTexts(std::size_t rows, std::size_t capacity)
      : bytes_(capacity), start_(rows * kTextColumns, 0.0), size_(rows * kTextColumns, -1.0),
        rows_(rows) {}

  // Appends `text` as column `c` of `row`.
  void put(std::size_t row, TextColumn c, std::string_view text) {
    set(row, c, bytes_.size(), text.size());
    bytes_.append(text.data(), text.size());
  }
  // Records column `c` of `row` as a span of text already put at `at`.
  void set(std::size_t row, TextColumn c, std::size_t at, std::size_t size) {
    start_[c * rows_ + row] = static_cast<double>(at);
    size_[c * rows_ + row] = static_cast<double>(size);
  }
  std::size_t end() const noexcept { return bytes_.size(); }

  const kqs::engine::SecretBuffer& bytes() const noexcept { return bytes_; }
  const std::vector<double>& starts() const noexcept { return start_; }
  const std::vector<double>& sizes() const noexcept { return size_; }

 private:
  kqs::engine::SecretBuffer bytes_;
  std::vector<double> start_, size_;  // -1 for NA
  std::size_t rows_;
};

void put_result(PackedTexts& texts, std::size_t i, const matrix::DecryptedEvent& out) {
  if (!out.session_id.empty()) texts.put(i, kSessionId, out.session_id);
  if (out.error != matrix::EventError::None) {
    texts.put(i, kError, matrix::event_error_name(out.error));
    return;
  }
  texts.put(i, kType, out.type);
  const std::size_t content_at = texts.end();
  texts.put(i, kContent, out.content);
  if (!out.has_body) return;
  // A body without escapes is a stretch of the content text: it is sent once.
  const char* const from = out.content.data();
  if (out.body.data() >= from && out.body.data() + out.body.size() <= from + out.content.size()) {
    texts.set(i, kBody, content_at + static_cast<std::size_t>(out.body.data() - from),
              out.body.size());
  } else {
    texts.put(i, kBody, out.body);
  }
}

SEXP double_column(Frame& frame, const std::vector<double>& values) {
  SEXP column = make_column(frame, REALSXP, values.size());
  if (!values.empty()) std::memcpy(REAL(column), values.data(), values.size() * sizeof(double));
  return column;
}

}  // namespace

SEXP kqc_room_events_decrypt_packed(SEXP keyring, SEXP content, SEXP room_id, SEXP event_id,
                                    SEXP origin_server_ts) {
  return run_routine("kqc_room_events_decrypt_packed", [&](Frame& frame) -> SEXP {
    const auto contents = read_texts(frame, content, "content");
    const auto rooms = read_texts(frame, room_id, "room_id");
    const auto ids = read_texts(frame, event_id, "event_id");
    const auto stamps = read_whole_numbers(origin_server_ts, "origin_server_ts");
    KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const std::size_t n = contents.size();
    if (rooms.size() != n || ids.size() != n || stamps.size() != n) {
      throw RoutineError("event columns differ in length");
    }
    std::vector<matrix::RoomEvent> events(n);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      events[i] = {contents[i], rooms[i], ids[i], stamps[i]};
      total += contents[i].size();
    }

    // A payload is shorter than its message, and the message three quarters
    // of its base64 text: the contents' size is room for the usual result.
    PackedTexts texts(n, total + 64);
    std::vector<double> index(n, NA_REAL);
    std::vector<int> replayed(n, FALSE);
    const matrix::EventSink sink = [&](std::size_t i, matrix::DecryptedEvent&& out) {
      put_result(texts, i, out);
      if (out.error == matrix::EventError::None) {
        index[i] = static_cast<double>(out.message_index);
      }
      replayed[i] = out.replayed;
    };
    matrix::ReplayRecord fresh;
    matrix::RoomEventDecryptor decryptor;
    decryptor.decrypt(object.keyring, fresh, events.data(), n, sink);

    NamedList result(frame, {"bytes", "start", "size", "message_index", "replayed"});
    std::uint8_t* out = nullptr;
    result.adopt(0, make_raw_for_filling(frame, texts.end(), &out));
    if (texts.end() > 0) std::memcpy(out, texts.bytes().data(), texts.end());
    result.adopt(1, double_column(frame, texts.starts()));
    result.adopt(2, double_column(frame, texts.sizes()));
    result.adopt(3, double_column(frame, index));
    SEXP flags = make_column(frame, LGLSXP, n);
    if (n > 0) std::memcpy(LOGICAL(flags), replayed.data(), n * sizeof(int));
    result.adopt(4, flags);
    return result.finish();
  });
}
