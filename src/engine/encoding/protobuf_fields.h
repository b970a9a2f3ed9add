#ifndef KQS_ENGINE_ENCODING_PROTOBUF_FIELDS_H
#define KQS_ENGINE_ENCODING_PROTOBUF_FIELDS_H

#include <cstdint>
#include <optional>

#include "engine/bytes.h"

namespace kqs::engine {

/// Wire types of the protobuf-style encoding that Olm and Megolm messages
/// use.
enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  LengthDelimited = 2,
  Fixed32 = 5,
};

/// One field read from an encoded body: its whole tag (field number and wire
/// type, as written) and its value. `bytes` views the input.
struct Field {
  std::uint64_t tag = 0;
  std::uint64_t number = 0;  // the varint value of a Varint field
  ByteView bytes;            // the content of a LengthDelimited field
};

/// Reads the fields of a body one after the other. Every read is bounded by
/// the input: a varint longer than 10 bytes or above 2^64 - 1, a length that
/// runs past the end, or a wire type that cannot be skipped (3, 4, 6, 7) makes
/// `next` report failure, after which the reader stays failed.
class FieldReader {
 public:
  explicit FieldReader(ByteView body) noexcept : rest_(body) {}

  /// True when every byte has been read without error.
  bool done() const noexcept { return !failed_ && rest_.empty(); }
  bool failed() const noexcept { return failed_; }
  /// Reads the next field; false at the end of the input or on malformed
  /// input (see `failed`). Fields of wire types 1 and 5 are returned with
  /// their tag only, their content skipped.
  bool next(Field& field) noexcept;

 private:
  std::optional<std::uint64_t> read_varint() noexcept;
  bool skip(std::size_t n) noexcept;

  ByteView rest_;
  bool failed_ = false;
};

/// Tag of field `number` with wire type `type`.
constexpr std::uint8_t field_tag(std::uint8_t number, WireType type) noexcept {
  return static_cast<std::uint8_t>(number << 3 | static_cast<std::uint8_t>(type));
}

void append_varint(Bytes& out, std::uint64_t value);
void append_varint_field(Bytes& out, std::uint8_t tag, std::uint64_t value);
void append_bytes_field(Bytes& out, std::uint8_t tag, ByteView value);

/// The number of bytes `value` takes as a varint.
std::size_t varint_size(std::uint64_t value) noexcept;

}  // namespace kqs::engine

#endif
