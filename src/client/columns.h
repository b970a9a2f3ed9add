#ifndef KQS_CLIENT_COLUMNS_H
#define KQS_CLIENT_COLUMNS_H

// Result columns of batch routines: R vectors of one element per row,
// allocated under the call's frame and filled in place.

#include <Rinternals.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "binding/frame.h"

namespace kqs::client {

/// A vector of `type` with `rows` elements, protected under the frame.
SEXP make_column(binding::Frame& frame, SEXPTYPE type, std::size_t rows);

/// Stores UTF-8 text (NA when absent) in a character column.
void set_text(SEXP column, std::size_t row, std::optional<std::string_view> utf8);

/// Stores the texts of one row in `count` character columns, `texts[c]`
/// in `columns[c]`: one protected R call for the whole row.
void set_texts(const SEXP* columns, std::size_t row, const std::optional<std::string_view>* texts,
               std::size_t count);

}  // namespace kqs::client

#endif
