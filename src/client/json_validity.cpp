// Whether a text is JSON at all, for the R code that hands received texts
// to jsonlite afterwards.

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/results.h"
#include "client/routines.h"
#include "engine/matrix/json_validity.h"

using namespace kqs::binding;

SEXP kqc_json_valid(SEXP text) {
  return run_routine("kqc_json_valid", [&](Frame& frame) -> SEXP {
    return make_logical(frame, kqs::engine::matrix::is_valid_json(read_text(frame, text, "text")));
  });
}
