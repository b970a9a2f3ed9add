#ifndef KQS_BINDING_VECTORS_H
#define KQS_BINDING_VECTORS_H

#include <Rinternals.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "binding/frame.h"

namespace kqs::binding {

/// The text-vector rule, for batches: a character vector of any length
/// (nothing is converted: another type gives "'<name>' is expected to be a
/// character vector."), with no NA ("'<name>' holds NA."), every element
/// valid UTF-8 (else an internal failure). The texts are R's memory, used
/// in place for the rest of the call.
std::vector<std::string_view> read_texts(Frame& frame, SEXP value, const char* name);

/// The whole-number-vector rule: an integer or double vector (not a factor;
/// else "'<name>' is expected to be a numeric vector.") whose elements are
/// whole numbers a signed 64-bit integer holds, NA refused ("'<name>' holds
/// a value that is not a whole number.").
std::vector<std::int64_t> read_whole_numbers(SEXP value, const char* name);

}  // namespace kqs::binding

#endif
