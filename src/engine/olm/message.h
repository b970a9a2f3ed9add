#ifndef KQS_ENGINE_OLM_MESSAGE_H
#define KQS_ENGINE_OLM_MESSAGE_H

#include <cstdint>
#include <optional>

#include "engine/bytes.h"
#include "engine/olm/session_state.h"

namespace kqs::engine::olm {

/// The version byte of the messages this system writes and decrypts; their
/// MAC is truncated to 8 bytes.
inline constexpr std::uint8_t kMessageVersion = 3;
inline constexpr std::size_t kMacSize = 8;
/// A version with a full 32-byte MAC: such messages parse, never decrypt.
inline constexpr std::uint8_t kFullMacMessageVersion = 4;
inline constexpr std::size_t kFullMacSize = 32;

inline constexpr std::uint8_t kRatchetKeyTag = 0x0A;
inline constexpr std::uint8_t kChainIndexTag = 0x10;
inline constexpr std::uint8_t kCiphertextTag = 0x22;

inline constexpr std::uint8_t kOneTimeKeyTag = 0x0A;
inline constexpr std::uint8_t kBaseKeyTag = 0x12;
inline constexpr std::uint8_t kIdentityKeyTag = 0x1A;
inline constexpr std::uint8_t kInnerMessageTag = 0x22;

/// The two kinds of Olm message, numbered as on the wire and in Matrix.
enum class MessageType : int { PreKey = 0, Normal = 1 };

/// A normal Olm message: version byte, body, MAC. It keeps the bytes it was
/// read from, since the MAC covers them as sent (field order, unknown fields).
struct NormalMessage {
  std::uint8_t version = kMessageVersion;
  Curve25519PublicKey ratchet_key;
  std::uint64_t chain_index = 0;
  Bytes encoded;                      // public: the message as it travels
  std::size_t ciphertext_offset = 0;  // where the ciphertext lies in `encoded`
  std::size_t ciphertext_size = 0;

  /// Parses version 3 (8-byte MAC) and version 4 (32-byte MAC) messages.
  /// Fields may come in any order; fields with other tags are skipped; a
  /// repeated field keeps its last value. The ratchet key (32 bytes), chain
  /// index and ciphertext are required.
  static std::optional<NormalMessage> parse(ByteView bytes);

  ByteView ciphertext() const noexcept {
    return ByteView(encoded).subview(ciphertext_offset, ciphertext_size);
  }
  std::size_t mac_size() const noexcept {
    return version == kMessageVersion ? kMacSize : kFullMacSize;
  }
  /// The bytes the MAC covers: the version byte and the body.
  ByteView authenticated() const noexcept {
    return ByteView(encoded).first(encoded.size() - mac_size());
  }
  ByteView mac() const noexcept {
    return ByteView(encoded).subview(encoded.size() - mac_size());
  }
};

/// The version byte and body of a normal message, without its MAC.
Bytes encode_message_body(const Curve25519PublicKey& ratchet_key,
                          std::uint64_t chain_index, ByteView ciphertext);

/// A pre-key message: the session's keys and a complete normal message.
struct PreKeyMessage {
  SessionKeys session_keys;
  NormalMessage message;

  /// Parses a version 3 pre-key message. The one-time key, base key and
  /// identity key (32 bytes each) and the inner message are required; the
  /// inner message must parse as a normal message.
  static std::optional<PreKeyMessage> parse(ByteView bytes);
};

Bytes encode_pre_key_message(const SessionKeys& keys, ByteView message);

}  // namespace kqs::engine::olm

#endif
