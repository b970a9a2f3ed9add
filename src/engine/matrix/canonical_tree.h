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

/// Writes the canonical form of `root` into `out` and returns true, or
/// returns false (with `out` partly written) when the exact reader must
/// decide: a number read as a double or beyond the integer range, nesting
/// deeper than kMaxJsonDepth, or an object with two members of the same
/// name (so that the refusal is the exact reader's). `members` is working
/// memory; `top` (if given) receives the members of a root object.
bool write_canonical_tree(simdjson::dom::element root, std::string& out,
                          std::vector<TreeMember>& members,
                          std::vector<CanonicalObject::Member>* top);

}  // namespace kqs::engine::matrix

#endif
