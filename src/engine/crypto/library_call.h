#ifndef KQS_ENGINE_CRYPTO_LIBRARY_CALL_H
#define KQS_ENGINE_CRYPTO_LIBRARY_CALL_H

#include <exception>

namespace kqs::engine {

/// A call into OpenSSL that reported failure: a set-up or cipher step that
/// does not fail on sound input, so a fault of the library or the process
/// (out of memory inside OpenSSL, a missing provider). It is no verdict on
/// the caller's data; the routine reports it as an internal failure, with
/// the operation as its description.
class LibraryFailure : public std::exception {
 public:
  explicit LibraryFailure(const char* operation) noexcept : operation_(operation) {}
  /// The failed operation, a string literal such as "EVP_EncryptUpdate
  /// (AES-256-CBC)".
  const char* what() const noexcept override { return operation_; }

 private:
  const char* operation_;
};

#ifdef KQS_FAULT_INJECTION
/// Test builds only: makes the next `count`-th call (1 = the next) of the
/// operation whose description starts with `operation` fail as if OpenSSL
/// had reported failure. Null clears it.
void inject_library_failure(const char* operation, int count = 1) noexcept;
bool library_failure_injected(const char* operation) noexcept;
#endif

/// Checks the result of an OpenSSL call; `ok` is the call's own success
/// condition (a return of 1, a non-null pointer).
inline void require_library(bool ok, const char* operation) {
#ifdef KQS_FAULT_INJECTION
  if (library_failure_injected(operation)) ok = false;
#endif
  if (!ok) throw LibraryFailure(operation);
}

}  // namespace kqs::engine

#endif
