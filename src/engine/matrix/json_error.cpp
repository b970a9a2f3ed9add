/*
 * Maps each refusal to a string literal, so JsonError::what() can hand out the pointer without
 * allocating, throwing or owning it.
 */
#include "engine/matrix/json_error.h"

namespace kqs::engine::matrix {

static_assert(kMaxJsonDepth == 128, "the TooDeep message names the depth");

const char* json_refusal_message(JsonRefusal refusal) noexcept {
  switch (refusal) {
    case JsonRefusal::NotJson:
      return "not valid JSON";
    case JsonRefusal::InvalidUtf8:
      return "not valid UTF-8";
    case JsonRefusal::UnpairedSurrogate:
      return "a string holds an unpaired UTF-16 surrogate";
    case JsonRefusal::DuplicateName:
      return "an object has two members of the same name";
    case JsonRefusal::NotInteger:
      // Judged by value, not spelling: read_json_integer takes 1.50e1 as 15 but refuses 15e-1.
      return "a number is not an integer";
    case JsonRefusal::OutOfRange:
      return "an integer is outside -(2^53 - 1) to 2^53 - 1";
    case JsonRefusal::TooDeep:
      return "arrays and objects nest deeper than 128 levels";
    case JsonRefusal::TooLarge:
      return "the text is 4 GiB or larger";
    case JsonRefusal::NotObject:
      return "the value is not a JSON object";
    case JsonRefusal::BadSignatures:
      return "the signatures member is not an object of objects";
  }
  // Reached only by a value that is no enumerator; without a default label, compilers can warn
  // when a new one lacks a case.
  return "not valid JSON";
}

}  // namespace kqs::engine::matrix
