/*
 * Prepares the crypto library for the engine tests and turns hex text and test vector files into
 * values they can use. Both loaders give a case's fields as a map from name to text, which the
 * tests look up and mostly pass through from_hex. Paths are relative, so the test binary has to
 * run from the directory that contains tests/engine/vectors. A file that cannot be opened throws,
 * so a wrong directory fails the test.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/crypto/init.h"

namespace kqs::test {

namespace {

// Prepares libsodium before any test runs.
class CryptoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(engine::initialise_crypto()); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new CryptoEnvironment);

std::string trim(const std::string& s) {
  // getline removes only the newline, so the carriage return of a CRLF file is stripped here.
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const auto end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

engine::Bytes from_hex(const std::string& hex) {
  if (hex.size() % 2) throw std::runtime_error("odd hex length");
  engine::Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Byte i comes from the two characters at 2 * i: "0a1f" gives 0x0a, then 0x1f.
    out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

std::string to_hex(engine::ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

engine::Bytes bytes_of(const std::string& text) { return engine::Bytes(text.begin(), text.end()); }

std::vector<VectorCase> load_vectors(const std::string& file) {
  std::ifstream in("tests/engine/vectors/" + file);
  if (!in) throw std::runtime_error("cannot open vectors " + file);
  // One case is open from the start, so cases.back() is valid for the first field.
  std::vector<VectorCase> cases(1);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty()) {
      // Opens a new case only after one with fields, so repeated blank lines add no empty cases.
      if (!cases.back().empty()) cases.emplace_back();
      continue;
    }
    const auto eq = line.find('=');
    cases.back()[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  // A blank line at the end of the file leaves an empty case open.
  if (cases.back().empty()) cases.pop_back();
  return cases;
}

bool WycheproofCase::has_flag(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::vector<WycheproofCase> load_wycheproof(const std::string& file) {
  const std::string path = "tests/engine/vectors/wycheproof/" + file;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.load(path).get(root)) throw std::runtime_error("cannot read " + path);
  std::vector<WycheproofCase> cases;
  for (simdjson::dom::element group : root["testGroups"].get_array()) {
    std::map<std::string, std::string> group_fields;
    for (auto [key, value] : group.get_object()) {
      if (value.is_string()) group_fields[std::string(key)] = std::string(value.get_string().value());
      if (value.is_int64()) group_fields[std::string(key)] = std::to_string(value.get_int64().value());
      if (value.is_object()) {  // e.g. the Ed25519 "publicKey" object with "pk"
        for (auto [inner_key, inner] : value.get_object()) {
          if (inner.is_string()) {
            group_fields[std::string(key) + "." + std::string(inner_key)] =
                std::string(inner.get_string().value());
          }
        }
      }
    }
    for (simdjson::dom::element test : group["tests"].get_array()) {
      WycheproofCase c;
      // Group fields go in first, so a test's own field of the same name replaces them below.
      c.fields = group_fields;
      c.id = static_cast<int>(test["tcId"].get_int64().value());
      c.result = std::string(test["result"].get_string().value());
      for (simdjson::dom::element flag : test["flags"].get_array()) {
        c.flags.emplace_back(flag.get_string().value());
      }
      for (auto [key, value] : test.get_object()) {
        if (value.is_string()) c.fields[std::string(key)] = std::string(value.get_string().value());
        if (value.is_int64()) c.fields[std::string(key)] = std::to_string(value.get_int64().value());
      }
      cases.push_back(std::move(c));
    }
  }
  // Without this, a test that loops over the cases could pass having checked nothing.
  if (cases.empty()) throw std::runtime_error("no cases in " + path);
  return cases;
}

}  // namespace kqs::test
