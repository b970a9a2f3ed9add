#ifndef KQS_ENGINE_MATRIX_CANONICAL_TREE_H
#define KQS_ENGINE_MATRIX_CANONICAL_TREE_H

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matrix/canonical_json.h"
#include "engine/matrix/canonical_members.h"

namespace kqs::engine::matrix {

// The fast path of canonical JSON: writing from the tape simdjson's DOM
// parser builds (its documented layout: one 64-bit word per value, the
// type in the top byte; objects and arrays hold the index after their
// closing word; strings an offset into the string buffer, where a 32-bit
// length precedes the bytes; 64-bit numbers take the following word too).
// Walking the words directly costs a load per value where the element
// interface costs several. The tape keeps no number's text, so this path
// can decide a number only when the parser read it as an integer; and the
// parser's unescaping of \u escapes is left alone (callers take this path
// only for texts without them). Anything else is left to the exact
// reader, which walks the text itself.

/// Bytes a buffer needs beyond the text's size.
inline constexpr std::size_t kTreeWriterSlack = 2 * kMaxJsonDepth + 8;

/// Writes the canonical form of the document `doc` (just parsed) into
/// `buffer` (of `capacity` bytes), escaping strings only if `escapes`
/// (false when the text has no backslash, so that no string holds a byte
/// that needs one), sets `length` and returns true, or returns false when
/// the exact reader must decide: a number read as a double or beyond the
/// integer range, nesting deeper than kMaxJsonDepth, an object with two
/// members of the same name (so that the refusal is the exact reader's), a
/// root that is not an object when `top` is given, or output that would
/// not fit. `members` and `cache` are working memory; `top` (if given) receives the
/// members of the root object.
bool write_canonical_tree(const simdjson::dom::document& doc, bool escapes, char* buffer,
                          std::size_t capacity, std::size_t& length,
                          std::vector<MemberRef>& members, MemberOrderCache& cache,
                          std::vector<CanonicalObject::Member>* top);

}  // namespace kqs::engine::matrix

#endif
