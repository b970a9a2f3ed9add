#ifndef KQS_BINDING_ERRORS_H
#define KQS_BINDING_ERRORS_H

#include <cstddef>
#include <string_view>

namespace kqs::binding {

/// A failure the caller caused: its message becomes the R error unchanged.
/// The text lives in the object itself, so raising it allocates nothing.
class RoutineError {
 public:
  static constexpr std::size_t kCapacity = 240;

  explicit RoutineError(std::string_view message) noexcept;
  std::string_view message() const noexcept { return {text_, size_}; }

 private:
  char text_[kCapacity];
  std::size_t size_;
};

/// Any other failure inside a routine: a broken invariant, text that is not
/// UTF-8, a released handle. R only learns that it happened and where (the
/// routine); the description goes to the failure reporter.
struct InternalFailure {
  const char* description;
  const char* file;
  int line;
};

/// Raises an internal failure that records where it was raised.
#define KQS_INTERNAL_FAILURE(description) \
  throw ::kqs::binding::InternalFailure { (description), __FILE__, __LINE__ }

}  // namespace kqs::binding

#endif
