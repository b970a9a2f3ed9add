#ifndef KQS_BINDING_PICKLE_KEY_H
#define KQS_BINDING_PICKLE_KEY_H

#include <Rinternals.h>

#include "pickle/pickle_key.h"

namespace kqs::binding {

/// The pickle key rule: an atomic raw vector of exactly 32 bytes, else
/// "key must be raw(32)" (type) or "key must be raw(32) (got n bytes)".
/// The bytes are copied for the call and wiped at its end.
pickle::PickleKey read_pickle_key(SEXP value);

}  // namespace kqs::binding

#endif
