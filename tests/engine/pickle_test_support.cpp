/*
 * Builds and edits the JSON records used by the pickle tests.
 */
#include "pickle_test_support.h"

#include <cstring>
#include <stdexcept>

#include "pickle/envelope.h"

namespace kqs::test {

engine::SecretBytes padded_record(const std::string& text) {
  // Allocated with kRecordPadding extra bytes, then set back to the length of the text.
  engine::SecretBytes bytes(text.size() + pickle::kRecordPadding);
  std::memcpy(bytes.data(), text.data(), text.size());
  bytes.truncate(text.size());
  return bytes;
}

std::string record_text(const engine::SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string byte_array(std::size_t n, int value) {
  std::string out = "[";
  // No comma before the first element: byte_array(3, 7) gives [7,7,7], and n = 0 gives [].
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

std::string replace_once(std::string text, const std::string& from,
                         const std::string& to) {
  const std::size_t at = text.find(from);
  // Fails loudly, so a test cannot go on with an unchanged record.
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

}  // namespace kqs::test
