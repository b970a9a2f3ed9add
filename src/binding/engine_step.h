#ifndef KQS_BINDING_ENGINE_STEP_H
#define KQS_BINDING_ENGINE_STEP_H

#include "binding/errors.h"
#include "engine/error.h"

namespace kqs::binding {

/// Runs one engine step of a routine and turns its failure into the
/// routine's fixed message for that step; the engine's own reason never
/// reaches the caller.
template <class Step>
decltype(auto) engine_step(const char* message, Step&& step) {
  try {
    return step();
  } catch (const engine::Error&) {
    throw RoutineError(message);
  }
}

}  // namespace kqs::binding

#endif
