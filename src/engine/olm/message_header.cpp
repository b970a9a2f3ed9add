/*
 * Parses raw message bytes and copies out the unencrypted fields, using no session or private key.
 * A pre-key message gives its inner message's fields plus the session keys around it.
 */
#include "engine/olm/message_header.h"

namespace kqs::engine::olm {

namespace {

// Leaves session_keys empty; the pre-key path fills it afterwards.
MessageHeader header_of(const NormalMessage& message) {
  MessageHeader header;
  header.version = message.version;
  header.ratchet_key = message.ratchet_key;
  header.chain_index = message.chain_index;
  return header;
}

}  // namespace

std::optional<MessageHeader> read_message_header(MessageType type, ByteView bytes) {
  if (type == MessageType::Normal) {
    const auto message = NormalMessage::parse(bytes);
    if (!message) return std::nullopt;
    return header_of(*message);
  }
  const auto pre_key = PreKeyMessage::parse(bytes);
  if (!pre_key) return std::nullopt;
  MessageHeader header = header_of(pre_key->message);
  header.session_keys = pre_key->session_keys;
  return header;
}

}  // namespace kqs::engine::olm
