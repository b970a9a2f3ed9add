#include "engine/encoding/utf8.h"

#include <simdjson.h>

namespace kqs::engine {

// simdjson's validator checks the same rules with the widest vector
// instructions the machine has: event contents and whole backups are
// checked on every call, and backups run to megabytes.
bool is_valid_utf8(std::string_view text) noexcept {
  return simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace kqs::engine
