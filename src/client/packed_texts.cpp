// A character vector from texts packed in one raw vector: where each text
// starts and how long it is (-1 for NA). A worker of a parallel run returns
// its result texts in this form (room_events_packed.cpp); the parent makes
// the character columns here, each string made once, straight from the
// bytes.

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/results.h"
#include "binding/unwind.h"
#include "binding/vectors.h"
#include "client/columns.h"
#include "client/routines.h"
#include "engine/encoding/utf8.h"

using namespace kqs::binding;
using kqs::client::make_column;

SEXP kqc_texts_unpack(SEXP bytes, SEXP start, SEXP size) {
  return run_routine("kqc_texts_unpack", [&](Frame& frame) -> SEXP {
    const auto starts = read_whole_numbers(start, "start");
    const auto sizes = read_whole_numbers(size, "size");
    const kqs::engine::ByteView data = read_raw(bytes);
    const std::size_t n = starts.size();
    if (sizes.size() != n) throw RoutineError("start and size differ in length");
    // Every span is checked before any string is made.
    std::vector<std::string_view> texts(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (sizes[i] < 0) continue;
      const auto from = static_cast<std::uint64_t>(starts[i]);
      const auto length = static_cast<std::uint64_t>(sizes[i]);
      if (starts[i] < 0 || from > data.size() || length > data.size() - from) {
        throw RoutineError("a text runs past the bytes");
      }
      texts[i] = std::string_view(reinterpret_cast<const char*>(data.data()) + from, length);
      if (!kqs::engine::is_valid_utf8(texts[i])) throw RoutineError("a text is not valid UTF-8");
      // R strings end at a NUL: one inside a text cannot be kept.
      if (std::memchr(texts[i].data(), 0, texts[i].size()) != nullptr) {
        throw RoutineError("a text holds a NUL byte");
      }
      if (length > static_cast<std::uint64_t>(INT_MAX)) {
        throw RoutineError("Could not fit usize into i32.");
      }
    }
    SEXP column = make_column(frame, STRSXP, n);
    // The column is protected, so each new string is reachable once stored;
    // one protected call fills it.
    const std::int64_t* lengths = sizes.data();
    const std::string_view* spans = texts.data();
    r_call([column, lengths, spans, n]() -> SEXP {
      for (std::size_t i = 0; i < n; ++i) {
        SET_STRING_ELT(column, static_cast<R_xlen_t>(i),
                       lengths[i] < 0 ? NA_STRING
                                      : Rf_mkCharLenCE(spans[i].data(),
                                                       static_cast<int>(spans[i].size()),
                                                       CE_UTF8));
      }
      return R_NilValue;
    });
    return column;
  });
}
