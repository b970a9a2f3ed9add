/*
 * Checks that an R value is a raw vector of the pickle key size, type first and length second, and
 * builds a PickleKey from its bytes.
 */
#include "binding/pickle_key.h"

#include <cstdio>
#include <string_view>

#include "binding/errors.h"
#include "binding/unwind.h"

namespace kqs::binding {

pickle::PickleKey read_pickle_key(SEXP value) {
  if (!Rf_isVectorAtomic(value) || TYPEOF(value) != RAWSXP) {
    throw RoutineError("key must be raw(32)");
  }
  const R_xlen_t length = Rf_xlength(value);
  if (length != static_cast<R_xlen_t>(pickle::kPickleKeySize)) {
    char message[64];
    // The buffer always suffices: 25 characters before the number, at most 19 digits and 7 after
    // it make 51, plus the terminator.
    const int size = std::snprintf(message, sizeof message, "key must be raw(32) (got %lld bytes)",
                                   static_cast<long long>(length));
    throw RoutineError(std::string_view(message, static_cast<std::size_t>(size)));
  }
  const std::uint8_t* bytes = nullptr;
  // RAW can allocate when the argument is a deferred vector, so it runs under r_call. Only the
  // pointer leaves the body; the key is built outside, because an R error would jump past the
  // destructor of an object made inside.
  r_call([value, &bytes]() -> SEXP {
    bytes = RAW(value);
    return R_NilValue;
  });
  return pickle::PickleKey(bytes);
}

}  // namespace kqs::binding
