/*
 * Parses and encodes the two Olm message kinds, a normal message and a pre-key message that wraps
 * one. Parsers return nullopt on malformed input and check structure only; the MAC is left to the
 * code that holds the keys. A parsed normal message owns a copy of its bytes and finds its parts
 * by offset.
 */
#include "engine/olm/message.h"

#include "engine/encoding/protobuf_fields.h"

namespace kqs::engine::olm {

namespace {

// A key field must hold exactly one Curve25519 key.
bool read_key(const Field& field, Curve25519PublicKey& key) {
  // The key constructor gets a bare pointer, so the length must be settled before it reads 32
  // bytes.
  if (field.bytes.size() != kCurve25519KeySize) return false;
  key = Curve25519PublicKey(field.bytes.data());
  return true;
}

}  // namespace

std::optional<NormalMessage> NormalMessage::parse(ByteView bytes) {
  if (bytes.empty()) return std::nullopt;
  NormalMessage message;
  // Stored before anything else because mac_size() depends on it.
  message.version = bytes[0];
  if (message.version != kMessageVersion && message.version != kFullMacMessageVersion) {
    return std::nullopt;
  }
  // At least 9 bytes for version 3 and 33 for version 4; the subtraction below relies on this.
  if (bytes.size() < 1 + message.mac_size()) return std::nullopt;

  // A 50-byte version 3 message has its body at bytes 1..41 and its MAC at 42..49.
  const ByteView body = bytes.subview(1, bytes.size() - 1 - message.mac_size());
  FieldReader reader(body);
  bool have_key = false, have_index = false, have_ciphertext = false;
  Field field;
  while (reader.next(field)) {
    if (field.tag == kRatchetKeyTag) {
      if (!read_key(field, message.ratchet_key)) return std::nullopt;
      have_key = true;
    } else if (field.tag == kChainIndexTag) {
      message.chain_index = field.number;
      have_index = true;
    } else if (field.tag == kCiphertextTag) {
      // Measured from the start of the message, not the body, to match `encoded`. With a one-byte
      // index and length, the ciphertext starts at 1 + 34 + 2 + 2 = 39. An offset, unlike a view,
      // stays right when the message is copied or moved.
      message.ciphertext_offset =
          static_cast<std::size_t>(field.bytes.data() - bytes.data());
      message.ciphertext_size = field.bytes.size();
      have_ciphertext = true;
    }
  }
  if (!reader.done() || !have_key || !have_index || !have_ciphertext) return std::nullopt;
  message.encoded.assign(bytes.begin(), bytes.end());
  return message;
}

Bytes encode_message_body(const Curve25519PublicKey& ratchet_key,
                          std::uint64_t chain_index, ByteView ciphertext) {
  Bytes out;
  // The 2 is the key field's tag and its one-byte length. Room for the MAC is included so that
  // appending it need not reallocate.
  out.reserve(1 + 2 + kCurve25519KeySize + 1 + varint_size(chain_index) + 1 +
              varint_size(ciphertext.size()) + ciphertext.size() + kMacSize);
  out.push_back(kMessageVersion);
  append_bytes_field(out, kRatchetKeyTag, ratchet_key.view());
  append_varint_field(out, kChainIndexTag, chain_index);
  append_bytes_field(out, kCiphertextTag, ciphertext);
  return out;
}

std::optional<PreKeyMessage> PreKeyMessage::parse(ByteView bytes) {
  // The outer version must be 3, though the inner message may still be version 3 or 4.
  if (bytes.empty() || bytes[0] != kMessageVersion) return std::nullopt;
  PreKeyMessage message;
  // The outer layer has no MAC of its own, so everything after the version byte is read as fields.
  FieldReader reader(bytes.subview(1));
  bool have_one_time = false, have_base = false, have_identity = false;
  ByteView inner;
  bool have_inner = false;
  Field field;
  while (reader.next(field)) {
    if (field.tag == kOneTimeKeyTag) {
      if (!read_key(field, message.session_keys.one_time_key)) return std::nullopt;
      have_one_time = true;
    } else if (field.tag == kBaseKeyTag) {
      if (!read_key(field, message.session_keys.base_key)) return std::nullopt;
      have_base = true;
    } else if (field.tag == kIdentityKeyTag) {
      if (!read_key(field, message.session_keys.identity_key)) return std::nullopt;
      have_identity = true;
    } else if (field.tag == kInnerMessageTag) {
      inner = field.bytes;
      have_inner = true;
    }
  }
  if (!reader.done() || !have_one_time || !have_base || !have_identity || !have_inner) {
    return std::nullopt;
  }
  // Parsed after the loop, so with a repeated inner field only the last one has to be valid.
  auto normal = NormalMessage::parse(inner);
  if (!normal) return std::nullopt;
  message.message = std::move(*normal);
  return message;
}

Bytes encode_pre_key_message(const SessionKeys& keys, ByteView message) {
  Bytes out;
  out.reserve(1 + 3 * (2 + kCurve25519KeySize) + 1 + varint_size(message.size()) +
              message.size());
  out.push_back(kMessageVersion);
  append_bytes_field(out, kOneTimeKeyTag, keys.one_time_key.view());
  append_bytes_field(out, kBaseKeyTag, keys.base_key.view());
  append_bytes_field(out, kIdentityKeyTag, keys.identity_key.view());
  append_bytes_field(out, kInnerMessageTag, message);
  return out;
}

}  // namespace kqs::engine::olm
