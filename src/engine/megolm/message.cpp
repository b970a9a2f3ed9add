/*
 * Splits a Megolm message into views and builds the leading part of a new one. Parsing cuts the
 * fixed-size MAC and signature off the end first, so the field loop sees the body alone. It
 * verifies neither of them; both are handed back with the exact ranges they cover.
 */
#include "engine/megolm/message.h"

#include <limits>

#include "engine/encoding/protobuf_fields.h"
#include "engine/error.h"

namespace kqs::engine::megolm {

namespace {

constexpr std::uint8_t kIndexTag = field_tag(1, WireType::Varint);
constexpr std::uint8_t kCiphertextTag = field_tag(2, WireType::LengthDelimited);

}  // namespace

MegolmMessage parse_message(ByteView bytes) {
  constexpr std::size_t kTrailer = kMessageMacSize + kEd25519SignatureSize;
  // The minimum is 1 + 8 + 64 = 73 bytes; it also keeps the size subtractions below from wrapping.
  if (bytes.size() < 1 + kTrailer) fail(ErrorCode::BadMessage);
  if (bytes[0] != kMessageVersion) fail(ErrorCode::UnsupportedVersion);

  MegolmMessage message;
  message.signed_part = bytes.first(bytes.size() - kEd25519SignatureSize);
  message.signature = Ed25519Signature(bytes.data() + message.signed_part.size());
  // For 100 bytes: authenticated is 0..27, the MAC 28..35 and the signature 36..99, with
  // signed_part covering 0..35.
  message.authenticated = bytes.first(bytes.size() - kTrailer);
  message.mac = bytes.subview(message.authenticated.size(), kMessageMacSize);

  FieldReader reader(message.authenticated.subview(1));
  bool have_index = false, have_ciphertext = false;
  Field field;
  while (reader.next(field)) {
    if (field.tag == kIndexTag) {
      // Without this check the cast would turn 2^32 into index 0.
      if (field.number > std::numeric_limits<std::uint32_t>::max())
        fail(ErrorCode::BadMessage);
      message.index = static_cast<std::uint32_t>(field.number);
      have_index = true;
    } else if (field.tag == kCiphertextTag) {
      message.ciphertext = field.bytes;
      have_ciphertext = true;
    }
  }
  // The loop also stops at a malformed field, so done() tells that from a clean end.
  if (!reader.done() || !have_index || !have_ciphertext) fail(ErrorCode::BadMessage);
  return message;
}

Bytes write_message_body(std::uint32_t index, ByteView ciphertext) {
  Bytes out;
  // The index field needs at most 1 + 5 bytes and the ciphertext's tag and length 1 + 10, which
  // fits the 21 allowed.
  out.reserve(1 + 2 * 10 + 1 + ciphertext.size() + kMessageMacSize +
              kEd25519SignatureSize);
  out.push_back(kMessageVersion);
  append_varint_field(out, kIndexTag, index);
  append_bytes_field(out, kCiphertextTag, ciphertext);
  return out;
}

}  // namespace kqs::engine::megolm
