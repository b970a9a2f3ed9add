#ifndef KQS_ENGINE_MATRIX_JSON_VALIDITY_H
#define KQS_ENGINE_MATRIX_JSON_VALIDITY_H

#include <string_view>

namespace kqs::engine::matrix {

/// Whether `text` is one JSON value in valid UTF-8, nested at most 1024
/// deep. Texts that fail here are never handed to jsonlite, whose parser
/// leaks a little memory on every text it refuses.
bool is_valid_json(std::string_view text);

}  // namespace kqs::engine::matrix

#endif
