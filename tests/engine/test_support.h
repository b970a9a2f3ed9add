#ifndef KQS_TESTS_ENGINE_TEST_SUPPORT_H
#define KQS_TESTS_ENGINE_TEST_SUPPORT_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace kqs::test {

engine::Bytes from_hex(const std::string& hex);
std::string to_hex(engine::ByteView bytes);
engine::Bytes bytes_of(const std::string& text);

template <class Fixed>
Fixed fixed_from_hex(const std::string& hex) {
  const engine::Bytes bytes = from_hex(hex);
  if (bytes.size() != Fixed::size()) throw std::runtime_error("fixture length");
  return Fixed(bytes.data());
}

/// One known-answer case: named hex fields, read from a file of
/// "name = value" lines with cases separated by blank lines ("#" comments).
using VectorCase = std::map<std::string, std::string>;
std::vector<VectorCase> load_vectors(const std::string& file);

/// A Wycheproof test: its id, flags, result and hex fields (group fields
/// such as keys are merged in).
struct WycheproofCase {
  int id = 0;
  std::string result;  // "valid", "invalid" or "acceptable"
  std::vector<std::string> flags;
  std::map<std::string, std::string> fields;
  bool has_flag(const std::string& flag) const;
};
std::vector<WycheproofCase> load_wycheproof(const std::string& file);

}  // namespace kqs::test

#endif
