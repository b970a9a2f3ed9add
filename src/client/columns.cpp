#include "client/columns.h"

#include <climits>

#include "binding/errors.h"
#include "binding/unwind.h"

namespace kqs::client {

SEXP make_column(binding::Frame& frame, SEXPTYPE type, std::size_t rows) {
  if (rows > static_cast<std::size_t>(R_XLEN_T_MAX)) {
    throw binding::RoutineError("Could not fit usize into i32.");
  }
  return frame.protect_new(
      [type, rows]() -> SEXP { return Rf_allocVector(type, static_cast<R_xlen_t>(rows)); });
}

void set_text(SEXP column, std::size_t row, std::optional<std::string_view> utf8) {
  const R_xlen_t i = static_cast<R_xlen_t>(row);
  if (!utf8) {
    SET_STRING_ELT(column, i, NA_STRING);
    return;
  }
  if (utf8->size() > static_cast<std::size_t>(INT_MAX)) {
    throw binding::RoutineError("Could not fit usize into i32.");
  }
  const char* data = utf8->data();
  const int size = static_cast<int>(utf8->size());
  // The column is protected, so the new element is reachable once stored.
  binding::r_call([column, i, data, size]() -> SEXP {
    SET_STRING_ELT(column, i, Rf_mkCharLenCE(data, size, CE_UTF8));
    return R_NilValue;
  });
}

}  // namespace kqs::client
