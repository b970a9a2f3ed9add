#ifndef KQS_BINDING_ARGS_H
#define KQS_BINDING_ARGS_H

#include <Rinternals.h>

#include <cstdint>
#include <string_view>

#include "binding/frame.h"
#include "engine/bytes.h"

namespace kqs::binding {

/// The scalar text rule: an atomic vector of length 1, converted to text by
/// R's own rules when it is not character (5 reads as "5", NA as "NA"),
/// which must be valid UTF-8 (else an internal failure). The text is R's
/// memory, used in place for the rest of the call.
std::string_view read_text(Frame& frame, SEXP value, const char* name);

/// The count rule: an unsigned 64-bit number from an integer, double, raw or
/// logical scalar, with R's NA and fractions refused.
std::uint64_t read_count(Frame& frame, SEXP value, const char* name);

/// The message-type rule: a signed 32-bit number; doubles are rounded half
/// away from zero.
std::int32_t read_message_type(Frame& frame, SEXP value, const char* name);

/// The raw-vector rule: an atomic vector of type raw, any length, used in
/// place.
engine::ByteView read_raw(SEXP value);

/// Raises "'<name>' is expected to be a scalar." unless `value` is an atomic
/// vector of length 1.
void require_scalar(SEXP value, const char* name);

}  // namespace kqs::binding

#endif
