/*
 * Resolves a SAS handle with its own messages, refusing a released handle as an ordinary routine
 * error where fetch_handle_address reports an internal failure.
 */
#include "binding/sas_handle.h"

#include "binding/errors.h"

namespace kqs::binding {

engine::sas::SasState& sas_from_handle(SEXP value) {
  if (TYPEOF(value) != EXTPTRSXP) throw RoutineError("expected a SAS handle");
  void* address = R_ExternalPtrAddr(value);
  if (address == nullptr) throw RoutineError("expected a live SAS handle");
  // A released handle and a wrong tag give the same message, so testing the address before the tag
  // does not show to the caller. The cast below relies on this tag match.
  const auto tag = handle_tag_text(value);
  if (!tag || *tag != HandleKind<engine::sas::SasState>::tag) {
    throw RoutineError("expected a live SAS handle");
  }
  return *static_cast<engine::sas::SasState*>(address);
}

}  // namespace kqs::binding
