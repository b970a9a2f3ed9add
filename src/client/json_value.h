#ifndef KQS_CLIENT_JSON_VALUE_H
#define KQS_CLIENT_JSON_VALUE_H

#include <Rinternals.h>

#include <string>

#include "binding/frame.h"

namespace kqs::client {

/// The canonical JSON of `x`: a character scalar without a class (or of
/// class "json") is JSON text; any other R value is converted as jsonlite
/// converts it with `auto_unbox = TRUE` and refused where jsonlite would
/// guess (NA, non-finite or fractional numbers, raw vectors, factors and
/// other classed objects, named vectors, matrices). Refusals are
/// RoutineErrors whose message is the refusal's fixed sentence.
std::string canonical_json_of(binding::Frame& frame, SEXP x);

}  // namespace kqs::client

#endif
