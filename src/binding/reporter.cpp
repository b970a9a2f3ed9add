#include "binding/reporter.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kqs::binding {

namespace {

void standard_reporter(const FailureReport& report) {
  std::fprintf(stderr, "kq.seal: internal failure in '%s': %s", report.routine,
               report.description);
  if (report.file != nullptr) std::fprintf(stderr, " (raised at %s:%d)", report.file, report.line);
  std::fputc('\n', stderr);
  if (debug_switch_set()) {
    // The innermost frames: the reporter, the call frame, the routine and
    // the R code that called it.
    std::fputs("backtrace:\n", stderr);
    std::fflush(stderr);
    void* frames[16];
    const int depth = backtrace(frames, 16);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }
  std::fflush(stderr);
}

FailureReporter previous_reporter = standard_reporter;
FailureReporter current_reporter = standard_reporter;

void library_reporter(const FailureReport& report) {
  if (report.kind == FailureReport::Kind::RoutineError) return;
  previous_reporter(report);
}

}  // namespace

void install_failure_reporter() {
  // A second load puts the library's reporter in front of what it finds;
  // finding itself, it keeps the reporter it forwarded to before.
  if (current_reporter != library_reporter) previous_reporter = current_reporter;
  current_reporter = library_reporter;
}

void report_failure(const FailureReport& report) noexcept { current_reporter(report); }

bool debug_switch_set() noexcept { return std::getenv(kDebugVariable) != nullptr; }

}  // namespace kqs::binding
