#ifndef KQS_BINDING_ALLOCATION_FAULT_H
#define KQS_BINDING_ALLOCATION_FAULT_H

namespace kqs::binding {

// A test hook: routines that change state must build their R result before
// they commit, and a test shows it by making an allocation of the result
// fail. When the environment variable KQS_TEST_FAIL_ALLOCATION holds
// "<routine>:<n>[,<routine>:<n>...]" as the library is loaded, the n-th R
// allocation that the call frame makes in every call of each named routine
// (its kqs_ name) raises the R error an exhausted allocator raises. Without
// the variable nothing is armed and each allocation pays one test of a flag.

/// Reads the variable; called once, at load time.
void arm_allocation_faults() noexcept;

/// True when some fault is armed.
bool allocation_faults_armed() noexcept;

/// Whether allocation number `n` (from 1) of a call of `routine` must fail.
bool allocation_fault_due(const char* routine, int n) noexcept;

}  // namespace kqs::binding

#endif
