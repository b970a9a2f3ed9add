// .Call entry points for timing floors from R, beside the routines they are
// the floors of. Each floor is built once per name and size and kept, so
// that its inputs (up to 128 MiB for attachments) are made and written
// only once.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <time.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "floors/floors.h"
#include "floors/primitives.h"

namespace {

double seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

kqs_bench::Floor& cached_floor(const std::string& name, std::size_t size) {
  static std::map<std::pair<std::string, std::size_t>, std::unique_ptr<kqs_bench::Floor>>
      cache;
  auto& slot = cache[{name, size}];
  if (!slot) slot = kqs_bench::make_floor(name, size);
  return *slot;
}

}  // namespace

// The process CPU time and the real time, in seconds, of `runs` runs of the
// floor `name` for `size`, as c(process, real). The clocks are those of
// bench::bench_time(), which times the routines.
extern "C" SEXP kqsb_floor_seconds(SEXP name, SEXP size, SEXP runs) {
  char failure[256] = "";
  double cpu = 0, real = 0;
  try {
    if (!Rf_isString(name) || Rf_xlength(name) != 1) throw std::invalid_argument("name");
    const std::string floor_name = R_CHAR(STRING_ELT(name, 0));
    const double floor_size = Rf_asReal(size);
    const int count = Rf_asInteger(runs);
    if (!(floor_size >= 0) || count < 1) throw std::invalid_argument("size or runs");
    kqs_bench::Floor& floor =
        cached_floor(floor_name, static_cast<std::size_t>(floor_size));
    const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double real_start = seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < count; ++i) floor.run();
    real = seconds(CLOCK_MONOTONIC) - real_start;
    cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  } catch (const std::exception& e) {
    std::snprintf(failure, sizeof failure, "floor failed: %s", e.what());
  }
  // Raised only here, with no C++ object left to destroy.
  if (failure[0] != '\0') Rf_error("%s", failure);
  SEXP out = Rf_protect(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = cpu;
  REAL(out)[1] = real;
  Rf_unprotect(1);
  return out;
}

// The least a routine can be: a registered .Call entry that returns a
// logical scalar. The floor of an empty routine call.
extern "C" SEXP kqsb_empty(SEXP text) {
  (void)text;
  return Rf_ScalarLogical(FALSE);
}

extern "C" void R_init_floors(DllInfo* dll) {
  static const R_CallMethodDef routines[] = {
      {"kqsb_floor_seconds", reinterpret_cast<DL_FUNC>(&kqsb_floor_seconds), 3},
      {"kqsb_empty", reinterpret_cast<DL_FUNC>(&kqsb_empty), 1},
      {nullptr, nullptr, 0},
  };
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  if (!kqs_bench::initialise_primitives()) Rf_error("libsodium cannot be initialised");
}
