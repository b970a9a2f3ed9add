#ifndef KQS_ENGINE_MATRIX_CANONICAL_TREE_H
#define KQS_ENGINE_MATRIX_CANONICAL_TREE_H

#include <simdjson.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/matrix/canonical_json.h"

namespace kqs::engine::matrix {

// The fast path of canonical JSON: writing from the tree simdjson's DOM
// parser builds. The tree keeps no number's text, so it can decide a number
// only when the parser read it as an integer; and the parser's unescaping
// of \u escapes is left alone (callers take this path only for texts
// without them). Anything else is left to the exact reader, which walks
// the text itself.

/// One member of an object being written.
using TreeMember = std::pair<std::string_view, simdjson::dom::element>;

/// Bytes a buffer needs beyond the text's size.
inline constexpr std::size_t kTreeWriterSlack = 2 * kMaxJsonDepth + 8;

/// Writes the canonical form of `root` into `buffer` (of `capacity` bytes),
/// sets `length` and returns true, or returns false when the exact reader
/// must decide: a number read as a double or beyond the integer range,
/// nesting deeper than kMaxJsonDepth, an object with two members of the
/// same name (so that the refusal is the exact reader's), or output that
/// would not fit. `members` is working memory; `top` (if given) receives
/// the members of a root object.
bool write_canonical_tree(simdjson::dom::element root, char* buffer, std::size_t capacity,
                          std::size_t& length, std::vector<TreeMember>& members,
                          std::vector<CanonicalObject::Member>* top);

}  // namespace kqs::engine::matrix

#endif
