#ifndef KQS_ENGINE_OLM_MESSAGE_HEADER_H
#define KQS_ENGINE_OLM_MESSAGE_HEADER_H

#include <cstdint>
#include <optional>

#include "engine/bytes.h"
#include "engine/olm/message.h"
#include "engine/olm/session_state.h"

namespace kqs::engine::olm {

/// The public fields of an Olm message, read without a session: what a
/// receiver can learn before decrypting (which of its one-time keys a
/// pre-key message names, which sender ratchet key and chain position a
/// message belongs to). Nothing here is authenticated: the MAC is checked
/// only when a session decrypts the message.
struct MessageHeader {
  /// The keys a pre-key message carries; none for a normal message.
  std::optional<SessionKeys> session_keys;
  /// The normal message's version byte (for a pre-key message, its inner
  /// message's): 3, or 4 for the full-MAC form.
  std::uint8_t version = kMessageVersion;
  Curve25519PublicKey ratchet_key;
  std::uint64_t chain_index = 0;
};

/// Reads the header of a message of `type` by the same rules as decryption
/// reads the message, so a message whose header reads here is exactly one
/// that a session would go on to authenticate. Nothing when the bytes do
/// not parse as a message of that type.
std::optional<MessageHeader> read_message_header(MessageType type, ByteView bytes);

}  // namespace kqs::engine::olm

#endif
