/*
 * Counts the R objects a call protects and turns the way its body ended into a result or an R
 * error. finish_routine runs after the body's C++ objects are gone: it releases the protections
 * first, then returns, resumes R's own unwinding or raises a new error. The raising helpers leave
 * by a jump and never return.
 */
#include "binding/frame.h"

#include <cstdio>
#include <string_view>

namespace kqs::binding {

SEXP Frame::protect(SEXP value) {
  // Rf_protect raises an R error when the protection stack is full, so it runs under r_call, and
  // the count grows only once it has succeeded.
  r_call([value]() -> SEXP { return Rf_protect(value); });
  ++count_;
  return value;
}

void Frame::fail_allocation_if_due() {
  // The counter is raised before the test, so the first allocation is number 1. It advances only
  // while faults are armed, because protect_new skips this call otherwise.
  if (!allocation_fault_due(routine_, ++allocations_)) return;
  r_call([]() -> SEXP {
    Rf_error("cannot allocate vector: allocation failure injected for a test");
  });
}

void Frame::release_top(int n) noexcept {
  Rf_unprotect(n);
  count_ -= n;
}

void Frame::release_all() noexcept {
  if (count_ > 0) Rf_unprotect(count_);
  count_ = 0;
}

void report_internal(const Frame& frame, const char* description, const char* file,
                     int line) noexcept {
  report_failure({FailureReport::Kind::Internal, frame.routine(), description, file, line});
}

namespace {

[[noreturn]] void raise_message(std::string_view message) noexcept {
  // The message is copied into R's memory first and passed as an argument of
  // a fixed format, so a "%" in it reaches R unchanged.
  SEXP text = Rf_protect(Rf_mkCharLenCE(message.data(), static_cast<int>(message.size()),
                                        CE_UTF8));
  Rf_error("%.*s", LENGTH(text), R_CHAR(text));
}

[[noreturn]] void raise_internal(const Frame& frame) noexcept {
  char message[160];
  const int size = std::snprintf(message, sizeof message,
                                 "kq.seal: an internal failure happened in '%s'",
                                 frame.routine());
  raise_message(std::string_view(message, static_cast<std::size_t>(size)));
}

}  // namespace

SEXP finish_routine(Frame& frame, Outcome outcome, const RoutineError* error, SEXP token,
                    SEXP result) noexcept {
  frame.release_all();
  switch (outcome) {
    case Outcome::Returned:
      return result;
    case Outcome::RUnwound:
      // R_ContinueUnwind does not return, so control cannot run on into the next case.
      R_ContinueUnwind(token);
    case Outcome::RoutineFailed:
      // With the debug switch set, the caller sees only the general internal failure text, and the
      // real message goes to the failure reporter.
      if (debug_switch_set()) {
        char description[RoutineError::kCapacity + 96];
        const std::string_view message = error->message();
        std::snprintf(description, sizeof description,
                      "raised as an internal failure because %s is set: %.*s",
                      kDebugVariable, static_cast<int>(message.size()), message.data());
        report_failure({FailureReport::Kind::Internal, frame.routine(), description,
                        nullptr, 0});
        raise_internal(frame);
      }
      report_failure({FailureReport::Kind::RoutineError, frame.routine(),
                      "routine error", nullptr, 0});
      raise_message(error->message());
    case Outcome::InternalFailed:
      raise_internal(frame);
  }
  raise_internal(frame);
}

}  // namespace kqs::binding
