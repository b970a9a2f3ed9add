/*
 * Allocates result columns under the frame and fills character columns row by row. Text sizes are
 * checked in plain C++ first, and the storing then happens in a single protected R call, so a
 * refused text leaves its row untouched.
 */
#include "client/columns.h"

#include <climits>

#include "binding/errors.h"
#include "binding/unwind.h"

namespace kqs::client {

namespace {

void check_text_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw binding::RoutineError("Could not fit usize into i32.");
  }
}

}  // namespace

// R fills a new character column with empty strings, not NA, and leaves the elements of a numeric
// one unset, so the caller must write each row it returns.
SEXP make_column(binding::Frame& frame, SEXPTYPE type, std::size_t rows) {
  if (rows > static_cast<std::size_t>(R_XLEN_T_MAX)) {
    throw binding::RoutineError("Could not fit usize into i32.");
  }
  return frame.protect_new(
      [type, rows]() -> SEXP { return Rf_allocVector(type, static_cast<R_xlen_t>(rows)); });
}

void set_text(SEXP column, std::size_t row, std::optional<std::string_view> utf8) {
  // The single column and text are passed as arrays of one, which keeps the size check and NA
  // handling in one place.
  set_texts(&column, row, &utf8, 1);
}

void set_texts(const SEXP* columns, std::size_t row, const std::optional<std::string_view>* texts,
               std::size_t count) {
  for (std::size_t c = 0; c < count; ++c) {
    // All sizes are checked before the first store and outside the r_call body, since a
    // RoutineError thrown in there would cross R's C frames. An absent text has no size and
    // becomes NA.
    if (texts[c]) check_text_size(texts[c]->size());
  }
  const R_xlen_t i = static_cast<R_xlen_t>(row);
  // The columns are protected, so each new element is reachable once
  // stored. One protected call for the whole row, not one per text.
  binding::r_call([columns, texts, count, i]() -> SEXP {
    for (std::size_t c = 0; c < count; ++c) {
      SET_STRING_ELT(columns[c], i,
                     texts[c] ? Rf_mkCharLenCE(texts[c]->data(), static_cast<int>(texts[c]->size()),
                                               CE_UTF8)
                              : NA_STRING);
    }
    return R_NilValue;
  });
}

}  // namespace kqs::client
