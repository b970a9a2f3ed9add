#ifndef KQS_PICKLE_JSON_WRITER_H
#define KQS_PICKLE_JSON_WRITER_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "engine/secret/secret_buffer.h"

namespace kqs::pickle {

/// Writes compact JSON (no white space) into a secret buffer, in exactly the
/// order of the calls. Commas are placed automatically. Member names and
/// fixed texts are written as given: the records need no escapes.
class JsonWriter {
 public:
  explicit JsonWriter(std::size_t capacity = 512) : out_(capacity) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  /// A member name; the member's value is written by the next call.
  JsonWriter& key(std::string_view name);
  /// A member name that is a decimal number (map identifiers).
  JsonWriter& key(std::uint64_t id);

  JsonWriter& text(std::string_view fixed);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  /// A byte string: an array of its bytes as decimal integers, formed with
  /// the same work whatever the bytes are (for secrets).
  JsonWriter& bytes(engine::ByteView value);
  /// The same array for a public value (a public key), which may be formed
  /// through a table indexed by the byte: quicker where there are thousands.
  JsonWriter& public_bytes(engine::ByteView value);
  /// A value already written as compact JSON (another record, nested).
  JsonWriter& json(engine::ByteView value);

  engine::SecretBytes take() { return out_.take(); }

 private:
  void before_value();
  void write_decimal(std::uint64_t value);

  engine::SecretBuffer out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace kqs::pickle

#endif
