#ifndef KQS_BINDING_UNWIND_H
#define KQS_BINDING_UNWIND_H

#include <Rinternals.h>

#include <csetjmp>
#include <type_traits>

namespace kqs::binding {

/// Thrown when an R API call raised an R error: C++ unwinds to the routine's
/// guard, every destructor (and so every wipe) runs, and the guard then
/// resumes R's own jump with the token.
struct RUnwind {
  SEXP token;
};

/// The continuation token shared by every protected call. Made once at load
/// time and kept from the garbage collector.
SEXP unwind_token();
void make_unwind_token();

/// Runs `call`, which must make R API calls only and hold no C++ object with
/// a destructor, so that an R error inside it becomes an RUnwind exception
/// instead of a longjmp across live C++ frames.
template <class Call>
SEXP r_call(Call&& call) {
  static_assert(std::is_same_v<decltype(call()), SEXP>, "r_call bodies return a SEXP");
  SEXP token = unwind_token();
  std::jmp_buf jump;
  if (setjmp(jump)) throw RUnwind{token};
  SEXP result = R_UnwindProtect(
      [](void* data) -> SEXP { return (*static_cast<std::remove_reference_t<Call>*>(data))(); },
      &call,
      [](void* data, Rboolean jumping) {
        if (jumping) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
      },
      &jump, token);
  // Forget the continuation so the shared token can be used again.
  SETCAR(token, R_NilValue);
  return result;
}

}  // namespace kqs::binding

#endif
