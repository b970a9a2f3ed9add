/*
 * Keeps the one continuation token that r_call hands to R, made on the first request and reused by
 * later ones.
 */
#include "binding/unwind.h"

namespace kqs::binding {

namespace {
SEXP token = nullptr;
}  // namespace

void make_unwind_token() {
  if (token != nullptr) return;
  token = R_MakeUnwindCont();
  // R does not see a C++ static as a reference, so without this the collector could free the
  // token.
  R_PreserveObject(token);
}

SEXP unwind_token() { return token; }

}  // namespace kqs::binding
