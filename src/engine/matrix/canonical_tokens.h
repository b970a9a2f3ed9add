#ifndef KQS_ENGINE_MATRIX_CANONICAL_TOKENS_H
#define KQS_ENGINE_MATRIX_CANONICAL_TOKENS_H

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matrix/canonical_json.h"
#include "engine/matrix/canonical_members.h"

namespace kqs::engine::matrix {

// The fastest path of canonical JSON, for the common text: no backslash
// anywhere, integers written as canonical JSON writes them. Such text is
// its own canonical form but for white space and member order, so it is
// read once: simdjson's first stage (UTF-8, control characters in
// strings, string bounds, and the place of every token, at memory speed)
// and then a walk over those tokens that checks the grammar and copies
// each string, number and literal as it stands. The tree the parser would
// build (its second stage, most of its time) is never built.
//
// The first stage and its token index are the parser's implementation
// object, which simdjson exposes for such use.

/// Working memory kept between calls.
struct TokenScratch {
  std::vector<std::uint32_t> closing;  // for each opening bracket, its closing token
  std::vector<char> kind;              // the first byte of each token
  std::vector<MemberRef> members;
  MemberOrderCache order_cache;
};

/// Writes the canonical form of `text` (`size` bytes followed by simdjson's
/// padding; no backslash in it) into `buffer` of `capacity` (at least
/// `size` + kTokenWriterSlack) bytes with `parser`, sets `length` and
/// returns true; or returns false when the slower readers must decide: a
/// text that is not JSON or not UTF-8, a number in any other spelling,
/// nesting beyond kMaxJsonDepth, two members of the same name, or a root
/// that is not an object when `top` is given (which then receives the
/// root object's members).
bool write_canonical_tokens(simdjson::dom::parser& parser, const char* text,
                            std::size_t size, char* buffer, std::size_t capacity,
                            std::size_t& length, TokenScratch& scratch,
                            std::vector<CanonicalObject::Member>* top);

/// Bytes a buffer needs beyond the text's size.
inline constexpr std::size_t kTokenWriterSlack = 16;

}  // namespace kqs::engine::matrix

#endif
