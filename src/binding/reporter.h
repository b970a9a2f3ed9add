#ifndef KQS_BINDING_REPORTER_H
#define KQS_BINDING_REPORTER_H

namespace kqs::binding {

/// What the call frame knows about a failure it caught.
struct FailureReport {
  enum class Kind { RoutineError, Internal };
  Kind kind;
  const char* routine;      // the routine's own name, as R errors give it
  const char* description;  // never shown in the R error
  const char* file;         // where it was raised, when known
  int line;
};

using FailureReporter = void (*)(const FailureReport&);

/// Installs the library's reporter in front of the one in place: routine
/// errors are reported nowhere but in the R error they become, every other
/// failure is handed on to the previous reporter. The standard reporter
/// writes a description, the place it was raised and a backtrace to standard
/// error. Called at load time.
void install_failure_reporter();

/// Hands a failure to the installed reporter.
void report_failure(const FailureReport& report) noexcept;

/// The debugging switch: when this environment variable is set (to anything)
/// routine errors are raised as internal failures, so that the reporter
/// describes them with a backtrace.
inline constexpr const char* kDebugVariable = "KQ_SEAL_DEBUG";
bool debug_switch_set() noexcept;

}  // namespace kqs::binding

#endif
