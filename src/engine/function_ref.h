#ifndef KQS_ENGINE_FUNCTION_REF_H
#define KQS_ENGINE_FUNCTION_REF_H

#include <memory>
#include <type_traits>
#include <utility>

namespace kqs::engine {

template <class Signature>
class FunctionRef;

/// A non-owning reference to a callable, for callbacks that run before a
/// function returns: no allocation, unlike std::function. The callable must
/// outlive the reference (a lambda passed as the argument does).
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <
      class F,
      class = std::enable_if_t<
          !std::is_same_v<std::remove_cv_t<std::remove_reference_t<F>>, FunctionRef> &&
          std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit, as for a function argument
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(
              std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace kqs::engine

#endif
