/*
 * Parses a padded copy of the text with simdjson's DOM parser and reports whether that gave a root
 * element.
 */
#include "engine/matrix/json_validity.h"

#include <simdjson.h>

namespace kqs::engine::matrix {

bool is_valid_json(std::string_view text) {
  if (text.size() >= simdjson::SIMDJSON_MAXSIZE_BYTES) return false;
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  return parser.parse(padded).get(root) == simdjson::SUCCESS;
}

}  // namespace kqs::engine::matrix
