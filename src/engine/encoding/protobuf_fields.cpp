/*
 * Reads and writes tagged fields in a byte string. The reader takes bytes off the front of rest_,
 * so each call to next continues where the last one stopped, and failed_ separates malformed input
 * from a plain end. The append functions write the same layout at the end of a buffer, tag first,
 * then a varint or a length and its bytes.
 */
#include "engine/encoding/protobuf_fields.h"

namespace kqs::engine {

namespace {
// 64 bits in groups of 7: the tenth byte may only hold the top bit.
constexpr int kMaxVarintBytes = 10;
}  // namespace

std::optional<std::uint64_t> FieldReader::read_varint() noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (rest_.empty()) return std::nullopt;
    const std::uint8_t byte = rest_[0];
    rest_ = rest_.subview(1);
    if (i == kMaxVarintBytes - 1 && byte > 1) return std::nullopt;  // past 2^64 - 1
    // The lowest 7 bits come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

bool FieldReader::skip(std::size_t n) noexcept {
  if (n > rest_.size()) return false;
  rest_ = rest_.subview(n);
  return true;
}

bool FieldReader::next(Field& field) noexcept {
  if (failed_ || rest_.empty()) return false;
  // Set up front so that every early return below leaves the reader failed. By then `field` may
  // already hold the new tag, so its content counts only when this returns true.
  failed_ = true;  // cleared once the whole field has been read
  const auto tag = read_varint();
  if (!tag) return false;
  field = Field{*tag, 0, ByteView()};
  switch (*tag & 7) {
    case static_cast<std::uint8_t>(WireType::Varint): {
      const auto value = read_varint();
      if (!value) return false;
      field.number = *value;
      break;
    }
    case static_cast<std::uint8_t>(WireType::LengthDelimited): {
      const auto length = read_varint();
      // Compared as 64-bit numbers: no length can wrap a size computation.
      if (!length || *length > rest_.size()) return false;
      field.bytes = rest_.first(static_cast<std::size_t>(*length));
      rest_ = rest_.subview(static_cast<std::size_t>(*length));
      break;
    }
    case static_cast<std::uint8_t>(WireType::Fixed64):
      if (!skip(8)) return false;
      break;
    case static_cast<std::uint8_t>(WireType::Fixed32):
      if (!skip(4)) return false;
      break;
    default:  // groups (3, 4) and the undefined 6 and 7 cannot be skipped safely
      return false;
  }
  failed_ = false;
  return true;
}

// Zero still takes one byte; 127 takes one and 128 two.
std::size_t varint_size(std::uint64_t value) noexcept {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

void append_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The tag goes out as one raw byte, so it must be below 0x80 (field numbers up to 15) to read back
// as a whole varint.
void append_varint_field(Bytes& out, std::uint8_t tag, std::uint64_t value) {
  out.push_back(tag);
  append_varint(out, value);
}

void append_bytes_field(Bytes& out, std::uint8_t tag, ByteView value) {
  out.push_back(tag);
  append_varint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace kqs::engine
