#ifndef KQS_ENGINE_MEGOLM_MESSAGE_H
#define KQS_ENGINE_MEGOLM_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"

namespace kqs::engine::megolm {

inline constexpr std::uint8_t kMessageVersion = 3;
inline constexpr std::size_t kMessageMacSize = 8;

/// A Megolm message as read from its bytes:
///   version byte 3 || body || MAC (8) || Ed25519 signature (64)
/// where the body holds the fields Message-Index (tag 0x08, varint) and
/// Cipher-Text (tag 0x12, bytes). The views point into the bytes it was
/// read from, which must outlive it.
struct MegolmMessage {
  std::uint32_t index = 0;
  ByteView ciphertext;
  ByteView authenticated;  // version byte and body: what the MAC covers
  ByteView mac;            // kMessageMacSize bytes
  ByteView signed_part;    // everything before the signature
  Ed25519Signature signature;
};

/// Reads a message. Fields may come in any order; fields with other tags
/// are skipped by their wire type; a repeated field counts by its last
/// occurrence. Throws Error(UnsupportedVersion) for another version byte,
/// Error(BadMessage) for bytes too short to hold the version, MAC and
/// signature, a varint or length that runs past the body, an index above
/// 2^32 - 1, an unknown wire type, or a missing index or ciphertext.
MegolmMessage parse_message(ByteView bytes);

/// The version byte and body of a message with `index` and `ciphertext`; the
/// caller appends the MAC and the signature. Room for both is reserved.
Bytes write_message_body(std::uint32_t index, ByteView ciphertext);

}  // namespace kqs::engine::megolm

#endif
