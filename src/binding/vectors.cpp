/*
 * Reads whole R vectors into C++ vectors for batch routines, refusing the entire argument at the
 * first bad element. Texts come back as views into R's strings, so they depend on the argument
 * staying alive, while numbers are copied and widened to 64 bits. Type and value errors name the
 * offending argument through vector_error.
 */
#include "binding/vectors.h"

#include <cmath>
#include <cstdio>

#include "binding/errors.h"
#include "binding/unwind.h"
#include "engine/encoding/utf8.h"

namespace kqs::binding {

namespace {

[[noreturn]] void vector_error(const char* name, const char* rule) {
  char message[160];
  const int size = std::snprintf(message, sizeof message, "'%s' %s", name, rule);
  throw RoutineError(std::string_view(message, static_cast<std::size_t>(size)));
}

}  // namespace

std::vector<std::string_view> read_texts(Frame& frame, SEXP value, const char* name) {
  (void)frame;
  if (TYPEOF(value) != STRSXP) vector_error(name, "is expected to be a character vector.");
  const R_xlen_t n = Rf_xlength(value);
  // Sized before the protected call, because a C++ allocation failure inside it would throw
  // through R's own C frames.
  std::vector<SEXP> elements(static_cast<std::size_t>(n));
  // STRING_ELT may build the elements of a deferred (ALTREP) vector, which
  // allocates: one protected call fetches them all. The vector caches them,
  // so they stay reachable from the argument.
  SEXP* out = elements.data();
  r_call([value, n, out]() -> SEXP {
    for (R_xlen_t i = 0; i < n; ++i) out[i] = STRING_ELT(value, i);
    return R_NilValue;
  });
  std::vector<std::string_view> texts;
  texts.reserve(elements.size());
  for (SEXP element : elements) {
    // NA is one particular string object in R and is compared by pointer, so the ordinary text
    // "NA" passes. The test must precede the view, which would otherwise read NA as those two
    // letters.
    if (element == NA_STRING) vector_error(name, "holds NA.");
    std::string_view view(R_CHAR(element), static_cast<std::size_t>(LENGTH(element)));
    if (!engine::is_valid_utf8(view)) KQS_INTERNAL_FAILURE("text argument is not valid UTF-8");
    texts.push_back(view);
  }
  return texts;
}

std::vector<std::int64_t> read_whole_numbers(SEXP value, const char* name) {
  // A factor is stored as integers, but its codes are not numbers the user wrote. With this flag
  // false and a type other than REALSXP, it falls into the error below.
  const bool integer = TYPEOF(value) == INTSXP && !Rf_isFactor(value);
  if (!integer && TYPEOF(value) != REALSXP) {
    vector_error(name, "is expected to be a numeric vector.");
  }
  const R_xlen_t n = Rf_xlength(value);
  std::vector<std::int64_t> numbers(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (integer) {
      const int x = INTEGER_ELT(value, i);
      // NA_INTEGER is the smallest int, so without this test it would pass as -2147483648.
      if (x == NA_INTEGER) vector_error(name, "holds a value that is not a whole number.");
      numbers[static_cast<std::size_t>(i)] = x;
      continue;
    }
    // For example, 3.0 is stored as 3, 2.5 is refused because trunc gives 2, and NA, NaN and the
    // infinities fail isfinite. The lower bound -2^63 is itself accepted. The range tests must
    // come before the cast, which is undefined for a double outside the 64-bit range.
    const double x = REAL_ELT(value, i);
    // 2^63 itself is out of range; every double below it is exact here.
    if (!std::isfinite(x) || x != std::trunc(x) || x >= 9223372036854775808.0 ||
        x < -9223372036854775808.0) {
      vector_error(name, "holds a value that is not a whole number.");
    }
    numbers[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(x);
  }
  return numbers;
}

}  // namespace kqs::binding
