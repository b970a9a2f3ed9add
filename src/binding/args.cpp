/*
 * Turns R arguments into C++ values for the routines. Each reader checks the shape first, then
 * branches on the R type, and refuses a value by throwing RoutineError with a text that names the
 * argument; read_raw has one fixed text instead. R calls that may allocate or raise an error go
 * through r_call or the frame. Text and raw views point into R's memory, so they are valid only
 * while the R object lives.
 */
#include "binding/args.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "binding/errors.h"
#include "engine/encoding/utf8.h"

namespace kqs::binding {

namespace {

[[noreturn]] void scalar_error(const char* name) {
  char message[128];
  const int size = std::snprintf(message, sizeof message, "'%s' is expected to be a scalar.", name);
  throw RoutineError(std::string_view(message, static_cast<std::size_t>(size)));
}

[[noreturn]] void conversion_error(const char* name, const char* target, const char* detail) {
  char message[160];
  const int size =
      std::snprintf(message, sizeof message, "'%s' cannot be %s: %s", name, target, detail);
  throw RoutineError(std::string_view(message, static_cast<std::size_t>(size)));
}

// R's Rf_asInteger for a raw scalar. Some R versions raise their own error
// for raw values; the call runs protected so that error unwinds cleanly.
int raw_as_integer(SEXP value) {
  // r_call hands back an R object, so the integer leaves through a captured reference and
  // R_NilValue only fills the return slot.
  int result = 0;
  r_call([value, &result]() -> SEXP {
    result = Rf_asInteger(value);
    return R_NilValue;
  });
  return result;
}

// Rust-style `as u64`: truncates toward zero and saturates, NaN gives 0.
std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The bound is 2 to the power 64. Converting a double at or above it to a 64-bit integer is
  // undefined in C++, so the cast below must stay behind this test.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void require_scalar(SEXP value, const char* name) {
  // The type test comes first, so NULL and lists are refused before their length is looked at.
  if (!Rf_isVectorAtomic(value) || Rf_xlength(value) != 1) scalar_error(name);
}

std::string_view read_text(Frame& frame, SEXP value, const char* name) {
  require_scalar(value, name);
  SEXP text = value;
  if (!Rf_isString(value)) {
    // The converted vector is new and nothing else refers to it. The frame protects it until the
    // call ends, which keeps the returned view valid.
    text = frame.protect_new([value]() -> SEXP { return Rf_coerceVector(value, STRSXP); });
  }
  // STRING_ELT may build the element of a deferred (ALTREP) string vector,
  // which allocates; the element is then cached in the vector.
  SEXP element = r_call([text]() -> SEXP { return STRING_ELT(text, 0); });
  std::string_view view(R_CHAR(element));
  if (!engine::is_valid_utf8(view)) KQS_INTERNAL_FAILURE("text argument is not valid UTF-8");
  return view;
}

std::uint64_t read_count(Frame& frame, SEXP value, const char* name) {
  (void)frame;
  require_scalar(value, name);
  const char* target = "a usize";
  // Rf_isInteger is false for a factor, so a factor falls through to the unsupported type error
  // instead of being read as its level code.
  if (Rf_isInteger(value)) {
    const int n = INTEGER_ELT(value, 0);
    if (n == NA_INTEGER) conversion_error(name, target, "Equals R's NA for integers.");
    if (n < 0) conversion_error(name, target, "Negative value not expected.");
    return static_cast<std::uint64_t>(n);
  }
  if (Rf_isReal(value)) {
    const double x = REAL_ELT(value, 0);
    if (x < 0) conversion_error(name, target, "Negative value not expected.");
    const std::uint64_t n = saturating_u64(x);
    // Converting back exposes a lost fraction: 2.5 becomes 2, which differs from 2.5, while 3.0
    // survives. Infinity saturates and also differs. NaN passes the negative test above, since
    // comparisons with it are false, and is caught here.
    if (std::isnan(x) || static_cast<double>(n) != x) {
      conversion_error(name, target, "Cannot convert to usize.");
    }
    return n;
  }
  if (TYPEOF(value) == RAWSXP) {
    const int n = raw_as_integer(value);
    if (n < 0) conversion_error(name, target, "Cannot convert to usize.");
    return static_cast<std::uint64_t>(n);
  }
  if (Rf_isLogical(value)) {
    const int b = LOGICAL_ELT(value, 0);
    if (b == NA_LOGICAL) conversion_error(name, target, "Equals R's NA for logical.");
    if (b < 0) conversion_error(name, target, "Cannot convert to usize.");
    return static_cast<std::uint64_t>(b);
  }
  conversion_error(name, target, "Unsupported R type.");
}

std::int32_t read_message_type(Frame& frame, SEXP value, const char* name) {
  (void)frame;
  require_scalar(value, name);
  const char* target = "an integer";
  if (Rf_isInteger(value)) {
    const int n = INTEGER_ELT(value, 0);
    if (n == NA_INTEGER) conversion_error(name, target, "i32 equals R's NA for integers.");
    return n;
  }
  if (Rf_isReal(value)) {
    const double x = REAL_ELT(value, 0);
    if (x > 2147483647.0) conversion_error(name, target, "Greater than maximum integer value.");
    if (x < -2147483648.0) conversion_error(name, target, "Less than minimum integer value.");
    if (x == -2147483648.0) conversion_error(name, target, "Equals R's NA for integers.");
    if (std::isnan(x)) conversion_error(name, target, "Equals R's NaN.");
    // std::round rounds halves away from zero; the range checks above keep
    // the result within 32 bits.
    return static_cast<std::int32_t>(std::round(x));
  }
  if (TYPEOF(value) == RAWSXP) return raw_as_integer(value);
  if (Rf_isLogical(value)) {
    const int b = LOGICAL_ELT(value, 0);
    if (b == NA_LOGICAL) conversion_error(name, target, "Equals R's NA for logical.");
    return b;
  }
  conversion_error(name, target, "Unsupported R type.");
}

engine::ByteView read_raw(SEXP value) {
  if (!Rf_isVectorAtomic(value) || TYPEOF(value) != RAWSXP) {
    throw RoutineError("expected raw vector");
  }
  const std::size_t size = static_cast<std::size_t>(Rf_xlength(value));
  // An empty vector returns early, so R is never asked for a data pointer that has no bytes behind
  // it.
  if (size == 0) return engine::ByteView();
  // RAW may materialise an ALTREP vector, which allocates.
  const std::uint8_t* data = nullptr;
  r_call([value, &data]() -> SEXP {
    data = RAW(value);
    return R_NilValue;
  });
  return engine::ByteView(data, size);
}

}  // namespace kqs::binding
