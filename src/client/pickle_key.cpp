// A new pickle key: 32 bytes from the operating system's secure random
// source, written straight into the raw vector R gets, so no other copy of
// the key exists.

#include "binding/frame.h"
#include "binding/results.h"
#include "client/routines.h"
#include "engine/crypto/random.h"
#include "engine/secret/wipe.h"
#include "pickle/pickle_key.h"

using namespace kqs::binding;

SEXP kqc_pickle_key_new() {
  return run_routine("kqc_pickle_key_new", [&](Frame& frame) -> SEXP {
    std::uint8_t* key = nullptr;
    SEXP result = make_raw_for_filling(frame, kqs::pickle::kPickleKeySize, &key);
    if (!kqs::engine::os_random_fill(key, kqs::pickle::kPickleKeySize)) {
      // Whatever part was filled must not linger in R's memory.
      kqs::engine::wipe(key, kqs::pickle::kPickleKeySize);
      throw RoutineError("pickle key randomness unavailable");
    }
    return result;
  });
}
