#ifndef KQS_ENGINE_MATRIX_ROOM_EVENTS_H
#define KQS_ENGINE_MATRIX_ROOM_EVENTS_H

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/function_ref.h"
#include "engine/matrix/keyring.h"
#include "engine/matrix/replay_record.h"
#include "engine/megolm/inbound_session.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::matrix {

/// One `m.room.encrypted` room event: its content as JSON text and the
/// event's own fields the checks need. The views must outlive the results.
struct RoomEvent {
  std::string_view content;
  std::string_view room_id;
  std::string_view event_id;
  std::int64_t origin_server_ts = 0;
};

/// Why an event was not decrypted.
enum class EventError : std::uint8_t {
  None,
  NotMegolm,       // no algorithm, or another one than m.megolm.v1.aes-sha2
  BadContent,      // the content is not JSON, or lacks a well-formed member
  UnknownSession,  // no session with that id for that room in the keyring
  UnknownIndex,    // a message before the session's first known index
  Authentication,  // the signature or the MAC does not verify
  BadMessage,      // the ciphertext is not a Megolm message, or bad padding
  RoomMismatch,    // the payload names another room than the event
  BadPayload,      // the plaintext is not a payload object of the right shape
};

/// A short name for each kind ("unknown_session"), for callers' messages.
std::string_view event_error_name(EventError error) noexcept;

/// The outcome for one event. Text views point into the input content
/// (`session_id`) or into this result's own secret buffers (`type`,
/// `content`, `body`), which stay in place when the result is moved.
struct DecryptedEvent {
  EventError error = EventError::None;
  /// The (session id, index) was first used by another event (a different
  /// event id or timestamp). The event is decrypted all the same.
  bool replayed = false;
  bool has_body = false;
  /// The index read from the message; set once the message decrypted.
  std::uint32_t message_index = 0;
  /// As written in the content; empty when the content had none readable.
  std::string_view session_id;
  /// The payload's event type and content (JSON text, with the relation of
  /// the cleartext content in place of any in the payload), and the
  /// content's `body` text when it is a string without a NUL (which no
  /// caller's strings keep; a type with one makes the payload BadPayload).
  /// Empty unless decrypted.
  std::string_view type;
  std::string_view content;
  std::string_view body;
  SecretBytes plaintext;  // the decrypted payload
  SecretBytes decoded;    // unescaped texts and rewritten content
};

/// Receives the result for the event at `position` of the batch. Results
/// come in no particular order.
using EventSink = std::function<void(std::size_t position, DecryptedEvent&& result)>;

/// Decrypts batches of Megolm room events against a keyring. It keeps its
/// parsers between batches; it holds no global state, and one instance must
/// not be used by two threads at once.
class RoomEventDecryptor {
 public:
  RoomEventDecryptor();
  ~RoomEventDecryptor();
  RoomEventDecryptor(const RoomEventDecryptor&) = delete;
  RoomEventDecryptor& operator=(const RoomEventDecryptor&) = delete;

  /// Decrypts every event; one event's failure never stops the others. The
  /// sessions of the keyring change only in the ratchet they keep for
  /// speed, never in what they decrypt. Messages of each session are
  /// decrypted in index order (ties in input order), so that the first use
  /// of an index is the first of the batch's events to use it. `replays`
  /// may be kept across batches.
  void decrypt(Keyring& keyring, ReplayRecord& replays, const RoomEvent* events,
               std::size_t count, const EventSink& sink);

  /// Decrypts one event with `session`, used in place (neither moved nor
  /// copied, so nothing the call does can lose it). A content naming
  /// another session gives UnknownSession. No replay record is kept: a
  /// single event has nothing to be compared with.
  DecryptedEvent decrypt_with(megolm::InboundGroupSession& session, const RoomEvent& event);

 private:
  struct Pending;
  struct Payload;
  // The session of an event's room and session id, or null.
  using SessionLookup =
      FunctionRef<megolm::InboundGroupSession*(std::string_view, const Ed25519PublicKey&)>;
  Pending read_content(const RoomEvent& event, SessionLookup lookup, std::size_t position);
  void decrypt_one(const Pending& pending, const RoomEvent& event, ReplayRecord* replays,
                   DecryptedEvent& out);
  EventError read_payload(const RoomEvent& event, std::string_view relation, bool has_relation,
                          DecryptedEvent& out);
  void reserve_payload_parser(std::size_t largest);
  void scrub_payload_parser() noexcept;
  void end_batch() noexcept;

  // A room id and a session id as an event's texts give them.
  struct SessionText {
    std::string_view room_id, session_id;
    bool operator==(const SessionText& other) const noexcept {
      return room_id == other.room_id && session_id == other.session_id;
    }
  };
  struct SessionTextHash {
    std::size_t operator()(const SessionText& key) const noexcept;
  };
  struct FoundSession {
    bool well_formed = false;  // the id decodes to a key
    megolm::InboundGroupSession* session = nullptr;
  };

  simdjson::ondemand::parser content_parser_;
  std::vector<char> content_buffer_;
  // Parses decrypted payloads only; its index is overwritten after each
  // batch (see scrub_payload_parser).
  simdjson::ondemand::parser payload_parser_;
  std::size_t payload_capacity_ = 0;
  std::size_t payload_scrub_size_ = 0;
  std::vector<std::string_view> member_spans_;
  // The batch's sessions by their texts, and the bytes of the message being
  // read (public: a ciphertext, or a session id).
  std::unordered_map<SessionText, FoundSession, SessionTextHash> sessions_;
  std::vector<std::uint8_t> message_bytes_;
};

/// Decrypts a batch with a fresh decryptor; the results in input order.
std::vector<DecryptedEvent> decrypt_room_events(Keyring& keyring, ReplayRecord& replays,
                                                const std::vector<RoomEvent>& events);

}  // namespace kqs::engine::matrix

#endif
