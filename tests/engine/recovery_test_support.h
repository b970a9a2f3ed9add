// Shared by the key-recovery tests: the known answers of
// vectors/make_recovery_vectors.py and a way to name the error a call raises.
#ifndef KQS_TESTS_ENGINE_RECOVERY_TEST_SUPPORT_H
#define KQS_TESTS_ENGINE_RECOVERY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/error.h"
#include "engine/secret/secret_bytes.h"
#include "test_support.h"

namespace kqs::test {

/// The case of recovery_vectors.txt that has the field `field`.
inline const VectorCase& recovery_case(const std::string& field) {
  static const std::vector<VectorCase> cases = load_vectors("recovery_vectors.txt");
  for (const auto& c : cases) {
    if (c.count(field)) return c;
  }
  throw std::runtime_error("no recovery vector with " + field);
}

/// A whole file of the vectors folder, byte for byte.
inline std::string vector_file(const std::string& name) {
  std::ifstream in("tests/engine/vectors/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The code of the engine error `call` throws, or nothing when it returns.
template <class Call>
std::optional<engine::ErrorCode> failure_of(Call&& call) {
  try {
    call();
  } catch (const engine::Error& e) {
    return e.code();
  }
  return std::nullopt;
}

inline std::string text_of(const engine::SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace kqs::test

#endif
