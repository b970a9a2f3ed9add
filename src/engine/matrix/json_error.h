#ifndef KQS_ENGINE_MATRIX_JSON_ERROR_H
#define KQS_ENGINE_MATRIX_JSON_ERROR_H

#include "engine/error.h"

namespace kqs::engine::matrix {

/// Nesting of arrays and objects beyond this many levels is refused, so that
/// the recursive writer's stack use is bounded on hostile input. Matrix
/// objects nest a handful of levels.
inline constexpr int kMaxJsonDepth = 128;

/// Why JSON text was refused.
enum class JsonRefusal {
  NotJson,            // not JSON text: grammar, NaN, comments, trailing text
  InvalidUtf8,        // bytes that are not UTF-8
  UnpairedSurrogate,  // a \uD800-\uDFFF escape that is not half of a pair
  DuplicateName,      // an object with two members of the same name
  NotInteger,         // a number with a fractional part
  OutOfRange,         // an integer beyond +-(2^53 - 1)
  TooDeep,            // nesting beyond kMaxJsonDepth
  TooLarge,           // text beyond what the parser indexes (4 GiB)
  NotObject,          // a value where an object is required
  BadSignatures,      // a `signatures` member that is not an object of objects
};

/// The fixed English message of a refusal, a clause that callers may embed
/// in their own sentence ("... : <message>").
const char* json_refusal_message(JsonRefusal refusal) noexcept;

/// The engine error of refused JSON text: code BadJson, and the refusal.
class JsonError : public Error {
 public:
  explicit JsonError(JsonRefusal refusal) noexcept
      : Error(ErrorCode::BadJson), refusal_(refusal) {}
  JsonRefusal refusal() const noexcept { return refusal_; }
  const char* what() const noexcept override { return json_refusal_message(refusal_); }

 private:
  JsonRefusal refusal_;
};

[[noreturn]] inline void refuse_json(JsonRefusal refusal) { throw JsonError(refusal); }

}  // namespace kqs::engine::matrix

#endif
