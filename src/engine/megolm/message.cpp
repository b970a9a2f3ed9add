#include "engine/megolm/message.h"

#include <limits>

#include "engine/error.h"

namespace kqs::engine::megolm {

namespace {

constexpr std::uint64_t kIndexTag = 0x08;       // field 1, varint
constexpr std::uint64_t kCiphertextTag = 0x12;  // field 2, length-delimited

enum WireType : std::uint64_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5
};

void write_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Reads protobuf fields from a body, refusing anything that runs past it.
class FieldReader {
 public:
  explicit FieldReader(ByteView body) noexcept : body_(body) {}

  bool done() const noexcept { return pos_ == body_.size(); }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (pos_ == body_.size()) fail(ErrorCode::BadMessage);
      const std::uint8_t byte = body_[pos_++];
      // The tenth byte may only carry the top bit of a 64-bit value.
      if (shift == 63 && byte > 1) fail(ErrorCode::BadMessage);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    fail(ErrorCode::BadMessage);
  }

  ByteView bytes(std::uint64_t size) {
    if (size > body_.size() - pos_) fail(ErrorCode::BadMessage);
    const ByteView view = body_.subview(pos_, static_cast<std::size_t>(size));
    pos_ += static_cast<std::size_t>(size);
    return view;
  }

  ByteView length_delimited() { return bytes(varint()); }

  void skip(std::uint64_t wire_type) {
    switch (wire_type) {
      case kVarint:
        varint();
        return;
      case kFixed64:
        bytes(8);
        return;
      case kLengthDelimited:
        length_delimited();
        return;
      case kFixed32:
        bytes(4);
        return;
      default:
        fail(ErrorCode::BadMessage);  // groups and reserved types
    }
  }

 private:
  ByteView body_;
  std::size_t pos_ = 0;
};

}  // namespace

MegolmMessage parse_message(ByteView bytes) {
  constexpr std::size_t kTrailer = kMessageMacSize + kEd25519SignatureSize;
  if (bytes.size() < 1 + kTrailer) fail(ErrorCode::BadMessage);
  if (bytes[0] != kMessageVersion) fail(ErrorCode::UnsupportedVersion);

  MegolmMessage message;
  message.signed_part = bytes.first(bytes.size() - kEd25519SignatureSize);
  message.signature = Ed25519Signature(bytes.data() + message.signed_part.size());
  message.authenticated = bytes.first(bytes.size() - kTrailer);
  message.mac = bytes.subview(message.authenticated.size(), kMessageMacSize);

  FieldReader reader(message.authenticated.subview(1));
  bool have_index = false, have_ciphertext = false;
  while (!reader.done()) {
    const std::uint64_t tag = reader.varint();
    if (tag == kIndexTag) {
      const std::uint64_t index = reader.varint();
      if (index > std::numeric_limits<std::uint32_t>::max()) fail(ErrorCode::BadMessage);
      message.index = static_cast<std::uint32_t>(index);
      have_index = true;
    } else if (tag == kCiphertextTag) {
      message.ciphertext = reader.length_delimited();
      have_ciphertext = true;
    } else {
      reader.skip(tag & 0x7);
    }
  }
  if (!have_index || !have_ciphertext) fail(ErrorCode::BadMessage);
  return message;
}

Bytes write_message_body(std::uint32_t index, ByteView ciphertext) {
  Bytes out;
  out.reserve(1 + 2 * 10 + 1 + ciphertext.size() + kMessageMacSize +
              kEd25519SignatureSize);
  out.push_back(kMessageVersion);
  write_varint(out, kIndexTag);
  write_varint(out, index);
  write_varint(out, kCiphertextTag);
  write_varint(out, ciphertext.size());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  return out;
}

}  // namespace kqs::engine::megolm
