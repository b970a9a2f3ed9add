#ifndef KQS_ENGINE_ENCODING_UTF8_H
#define KQS_ENGINE_ENCODING_UTF8_H

#include <string_view>

namespace kqs::engine {

/// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
/// U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace kqs::engine

#endif
