#ifndef KQS_BINDING_FRAME_H
#define KQS_BINDING_FRAME_H

#include <Rinternals.h>

#include <exception>
#include <new>

#include "binding/allocation_fault.h"
#include "binding/errors.h"
#include "binding/reporter.h"
#include "binding/unwind.h"
#include "engine/error.h"

namespace kqs::binding {

/// The per-call state of a routine: its name and the number of R objects it
/// has protected, released in one step when the call ends.
class Frame {
 public:
  explicit Frame(const char* routine) noexcept : routine_(routine) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  const char* routine() const noexcept { return routine_; }
  int protected_count() const noexcept { return count_; }

  /// Protects `value` under this call's count.
  SEXP protect(SEXP value);
  /// Runs an allocating R call and protects its result, as one step.
  template <class Make>
  SEXP protect_new(Make&& make) {
    if (allocation_faults_armed()) fail_allocation_if_due();
    SEXP value = r_call([&make]() -> SEXP {
      SEXP made = make();
      Rf_protect(made);
      return made;
    });
    ++count_;
    return value;
  }
  /// Drops the `n` most recent protections; the caller has made those
  /// objects reachable from a protected one (a list element, say).
  void release_top(int n) noexcept;
  /// Drops every protection of the call.
  void release_all() noexcept;

 private:
  // The test hook of allocation_fault.h: counts this allocation and raises
  // R's allocation error when it is the one to fail.
  void fail_allocation_if_due();

  const char* routine_;
  int count_ = 0;
  int allocations_ = 0;
};

/// How a routine body ended, for `finish_routine`.
enum class Outcome { Returned, RoutineFailed, InternalFailed, RUnwound };

/// Releases the frame's protections and returns `result`, or raises the R
/// error of the outcome. Never returns for a failure.
SEXP finish_routine(Frame& frame, Outcome outcome, const RoutineError* error, SEXP token,
                    SEXP result) noexcept;

/// Reports an internal failure to the failure reporter.
void report_internal(const Frame& frame, const char* description, const char* file,
                     int line) noexcept;

/// Runs a routine body in the call frame. The body receives the frame and
/// returns the R result. Every failure is caught here, after every C++
/// destructor below has run; only then is the R error raised, so no C++
/// exception reaches R and no R jump crosses a live C++ frame.
template <class Body>
SEXP run_routine(const char* routine, Body&& body) noexcept {
  Frame frame(routine);
  SEXP result = R_NilValue;
  SEXP token = nullptr;
  Outcome outcome = Outcome::Returned;
  alignas(RoutineError) unsigned char error_storage[sizeof(RoutineError)];
  const RoutineError* error = nullptr;
  try {
    result = body(frame);
  } catch (const RoutineError& e) {
    error = new (error_storage) RoutineError(e);
    outcome = Outcome::RoutineFailed;
  } catch (const RUnwind& unwind) {
    token = unwind.token;
    outcome = Outcome::RUnwound;
  } catch (const InternalFailure& failure) {
    report_internal(frame, failure.description, failure.file, failure.line);
    outcome = Outcome::InternalFailed;
  } catch (const engine::Error&) {
    // Engine failures are mapped to messages step by step; one that got
    // through unmapped is a fault of the routine.
    report_internal(frame, "unmapped engine error", nullptr, 0);
    outcome = Outcome::InternalFailed;
  } catch (const std::bad_alloc&) {
    report_internal(frame, "out of memory", nullptr, 0);
    outcome = Outcome::InternalFailed;
  } catch (const std::exception& e) {
    report_internal(frame, e.what(), nullptr, 0);
    outcome = Outcome::InternalFailed;
  } catch (...) {
    report_internal(frame, "unknown exception", nullptr, 0);
    outcome = Outcome::InternalFailed;
  }
  return finish_routine(frame, outcome, error, token, result);
}

}  // namespace kqs::binding

#endif
