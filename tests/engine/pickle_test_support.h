#ifndef KQS_TESTS_ENGINE_PICKLE_TEST_SUPPORT_H
#define KQS_TESTS_ENGINE_PICKLE_TEST_SUPPORT_H

#include <cstddef>
#include <string>

#include "engine/secret/secret_bytes.h"

namespace kqs::test {

/// A record as the readers get it from the envelope: with spare capacity.
engine::SecretBytes padded_record(const std::string& text);

/// The record bytes as text.
std::string record_text(const engine::SecretBytes& bytes);

/// A JSON byte string of `n` bytes, each `value` (which may be out of range
/// on purpose).
std::string byte_array(std::size_t n, int value = 1);

/// `text` with the first occurrence of `from` replaced by `to`; throws when
/// `from` does not occur, so that a case cannot silently test nothing.
std::string replace_once(std::string text, const std::string& from,
                         const std::string& to);

}  // namespace kqs::test

#endif
