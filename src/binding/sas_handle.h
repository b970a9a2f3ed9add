#ifndef KQS_BINDING_SAS_HANDLE_H
#define KQS_BINDING_SAS_HANDLE_H

#include <Rinternals.h>

#include "binding/handles.h"

namespace kqs::binding {

/// The SAS handle check: "expected a SAS handle" for anything but an
/// external pointer, "expected a live SAS handle" for a released handle or
/// one whose tag is not exactly "kq.seal::Sas".
engine::sas::SasState& sas_from_handle(SEXP value);

}  // namespace kqs::binding

#endif
