#ifndef KQS_ENGINE_MATRIX_CANONICAL_JSON_H
#define KQS_ENGINE_MATRIX_CANONICAL_JSON_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/matrix/json_error.h"

namespace kqs::engine::matrix {

// Canonical JSON: the one byte sequence of a JSON value that is signed and
// hashed. UTF-8 without white space; object members sorted by name in code
// point order (the byte order of their UTF-8); strings with only `"`, `\`
// and control characters escaped (`\b \t \n \f \r` where JSON has a short
// form, else `\u00xx` in lowercase hex); numbers only as integers in
// -(2^53 - 1) to 2^53 - 1, written in plain decimal.
//
// Input is any JSON text (RFC 8259), read in one pass; its numbers may be
// spelled in any form whose value is such an integer. Refused, with a
// JsonError saying why: text that is not JSON or not UTF-8, unpaired
// surrogate escapes, duplicate member names (compared after unescaping),
// numbers that are not integers or out of range, nesting beyond
// kMaxJsonDepth, text of 4 GiB or more. The text is treated as public: the
// parser's buffers are kept for the next call and not wiped.

/// The canonical form of the JSON text `text`.
std::string canonical_json(std::string_view text);

/// The same into `out` (cleared first; its capacity is reused), for callers
/// that copy the result on and keep one buffer for many texts. On a refusal
/// `out` holds a part of the text.
void canonical_json_into(std::string_view text, std::string& out);

namespace detail {
/// canonical_json without its fast paths (the text's tokens as they stand,
/// simdjson's DOM tree; used for texts they can decide), for tests that
/// hold every path to the same results.
std::string canonical_json_exact(std::string_view text);
/// canonical_json without the token path: the tree, else the exact reader.
std::string canonical_json_tree(std::string_view text);
}  // namespace detail

/// A JSON object in canonical form, with the place of each top-level member
/// in its text, for code that adds, replaces or leaves out members.
class CanonicalObject {
 public:
  struct Member {
    std::string name;  // decoded
    std::size_t value_begin = 0, value_end = 0;  // the value's text in text()
  };

  /// Reads `text`, which must hold an object (NotObject otherwise).
  static CanonicalObject parse(std::string_view text);

  /// The whole object in canonical form.
  const std::string& text() const noexcept { return text_; }
  /// The members in canonical order.
  const std::vector<Member>& members() const noexcept { return members_; }
  /// The canonical text of a member's value.
  std::string_view value(const Member& member) const noexcept {
    return std::string_view(text_).substr(member.value_begin,
                                          member.value_end - member.value_begin);
  }
  /// The member called `name`, or null.
  const Member* find(std::string_view name) const noexcept;

 private:
  std::string text_;
  std::vector<Member> members_;
};

/// Builds canonical object text from members given in canonical order:
/// each `add` takes a decoded name and the canonical text of its value.
class CanonicalObjectBuilder {
 public:
  CanonicalObjectBuilder() { text_.push_back('{'); }
  void add(std::string_view name, std::string_view canonical_value);
  std::string finish() &&;

 private:
  std::string text_;
  bool empty_ = true;
};

/// True when `a` sorts before `b` as canonical JSON orders member names.
bool member_name_less(std::string_view a, std::string_view b) noexcept;

/// The decoded value of a canonical JSON string (its text with quotes).
std::string decode_canonical_string(std::string_view canonical);

}  // namespace kqs::engine::matrix

#endif
