#include "engine/matrix/room_events.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <functional>
#include <utility>

#include "engine/encoding/base64.h"
#include "engine/error.h"
#include "engine/matrix/event_json.h"
#include "engine/megolm/message.h"

namespace kqs::engine::matrix {

namespace ej = event_json;
using simdjson::ondemand::json_type;

constexpr std::string_view kMegolmAlgorithm = "m.megolm.v1.aes-sha2";

// An event whose content has been read, waiting for its decryption. Views
// point into the event's content text.
struct RoomEventDecryptor::Pending {
  std::size_t position = 0;
  EventError error = EventError::None;
  megolm::InboundGroupSession* session = nullptr;
  std::string_view ciphertext;
  std::string_view session_id;
  std::string_view relation;  // the cleartext m.relates_to value
  bool has_relation = false;
  std::uint32_t index = 0;  // the message index, for the order of decryption
};

namespace {

// The members of a content that are read, each at most once.
struct ContentMembers {
  std::optional<ej::StringToken> algorithm, ciphertext, session_id;
  bool algorithm_seen = false, ciphertext_seen = false, session_id_seen = false;
  std::string_view relation;
  bool relation_seen = false;
};

// Reads a member that should be a string: its token, or nothing when the
// value is of another type (then walked). False when malformed or repeated.
bool read_string_member(simdjson::ondemand::value& v, bool& seen,
                        std::optional<ej::StringToken>& token) {
  if (seen) return false;
  seen = true;
  json_type type;
  if (v.type().get(type)) return false;
  if (type != json_type::string) return ej::walk(v);
  token = ej::string_token(v.raw_json_token());
  simdjson::ondemand::raw_json_string consumed;
  return token && !v.get_raw_json_string().get(consumed);
}

// The message index from the first bytes of a message as encoders write it
// (version, then the index field first), decoded into `scratch`. Only orders
// the work: decryption reads the whole message again.
std::optional<std::uint32_t> leading_index(std::string_view ciphertext,
                                           std::vector<std::uint8_t>& scratch) {
  if (ciphertext.size() < 16) return std::nullopt;
  const auto head =
      base64_decode_public_into(ciphertext.substr(0, 16), Base64Alphabet::Standard, scratch);
  if (!head || (*head)[0] != megolm::kMessageVersion || (*head)[1] != 0x08) return std::nullopt;
  std::uint64_t index = 0;
  for (std::size_t i = 2, shift = 0; i < head->size() && shift < 35; ++i, shift += 7) {
    index |= static_cast<std::uint64_t>((*head)[i] & 0x7f) << shift;
    if (((*head)[i] & 0x80) == 0) {
      if (index > 0xffffffffu) return std::nullopt;
      return static_cast<std::uint32_t>(index);
    }
  }
  return std::nullopt;
}

EventError decryption_error(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::BadSignature:
    case ErrorCode::BadMac:
      return EventError::Authentication;
    case ErrorCode::IndexTooLow:
      return EventError::UnknownIndex;
    default:
      return EventError::BadMessage;
  }
}

// Overwrites the payload parser's index when a batch ends, however it ends.
template <class Scrub>
struct AtExit {
  Scrub scrub;
  ~AtExit() { scrub(); }
};
template <class Scrub>
AtExit(Scrub) -> AtExit<Scrub>;

}  // namespace

std::string_view event_error_name(EventError error) noexcept {
  switch (error) {
    case EventError::None: return "none";
    case EventError::NotMegolm: return "not_megolm";
    case EventError::BadContent: return "bad_content";
    case EventError::UnknownSession: return "unknown_session";
    case EventError::UnknownIndex: return "unknown_index";
    case EventError::Authentication: return "authentication";
    case EventError::BadMessage: return "bad_message";
    case EventError::RoomMismatch: return "room_mismatch";
    case EventError::BadPayload: return "bad_payload";
  }
  return "unknown";
}

RoomEventDecryptor::RoomEventDecryptor() = default;

RoomEventDecryptor::~RoomEventDecryptor() { scrub_payload_parser(); }

RoomEventDecryptor::Pending RoomEventDecryptor::read_content(const RoomEvent& event,
                                                             SessionLookup lookup,
                                                             std::size_t position) {
  Pending pending;
  pending.position = position;
  const auto fail = [&pending](EventError error) {
    pending.error = error;
    return pending;
  };

  // simdjson reads ahead of the text, so it is parsed from a padded copy;
  // views found in the copy are mapped back to the caller's text.
  const std::string_view text = event.content;
  const std::size_t capacity = text.size() + simdjson::SIMDJSON_PADDING;
  if (content_buffer_.size() < capacity) content_buffer_.resize(capacity);
  std::memcpy(content_buffer_.data(), text.data(), text.size());
  const char* const copy = content_buffer_.data();
  const auto in_text = [&](std::string_view v) {
    return text.substr(static_cast<std::size_t>(v.data() - copy), v.size());
  };

  simdjson::ondemand::document document;
  simdjson::ondemand::object fields;
  if (content_parser_.iterate(copy, text.size(), content_buffer_.size()).get(document) ||
      document.get_object().get(fields)) {
    return fail(EventError::BadContent);
  }
  ContentMembers m;
  for (auto member : fields) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field)) return fail(EventError::BadContent);
    const auto key = ej::key_token(field.key());
    if (!key) return fail(EventError::BadContent);
    simdjson::ondemand::value v = field.value();
    bool ok;
    if (ej::key_is(*key, "algorithm")) {
      ok = read_string_member(v, m.algorithm_seen, m.algorithm);
    } else if (ej::key_is(*key, "ciphertext")) {
      ok = read_string_member(v, m.ciphertext_seen, m.ciphertext);
    } else if (ej::key_is(*key, "session_id")) {
      ok = read_string_member(v, m.session_id_seen, m.session_id);
    } else if (ej::key_is(*key, "m.relates_to")) {
      const char* const start = v.raw_json_token().data();
      const char* const token_end = ej::scalar_end(v);
      const char* end = nullptr;
      ok = !m.relation_seen && ej::walk(v) &&
           (end = ej::value_end(document, token_end)) != nullptr;
      m.relation_seen = true;
      if (ok) m.relation = ej::trim_end(std::string_view(start, end - start));
    } else {
      ok = ej::walk(v);
    }
    if (!ok) return fail(EventError::BadContent);
  }
  // Nothing may follow the object.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return fail(EventError::BadContent);
  }

  if (!m.algorithm_seen) return fail(EventError::NotMegolm);
  if (!m.algorithm) return fail(EventError::BadContent);
  if (!ej::key_is(*m.algorithm, kMegolmAlgorithm)) return fail(EventError::NotMegolm);
  // Base64 never needs an escape: an escaped ciphertext or id is malformed.
  if (!m.session_id || m.session_id->escaped || !m.ciphertext || m.ciphertext->escaped) {
    return fail(EventError::BadContent);
  }
  pending.session_id = in_text(m.session_id->inner);
  pending.ciphertext = in_text(m.ciphertext->inner);
  if (m.relation_seen) {
    pending.relation = in_text(m.relation);
    pending.has_relation = true;
  }

  // The id as the caller's text gives it is the key (not as the parser's
  // copy, which the next event overwrites): the views stay valid for the
  // batch, and an id seen before needs neither decoding nor a search.
  const SessionText key{event.room_id, pending.session_id};
  auto found = sessions_.find(key);
  if (found == sessions_.end()) {
    FoundSession session;
    const auto id = base64_decode_public_into(key.session_id, Base64Alphabet::Standard,
                                              message_bytes_);
    session.well_formed = id && id->size() == kEd25519PublicKeySize;
    if (session.well_formed) session.session = lookup(event.room_id, Ed25519PublicKey(id->data()));
    found = sessions_.emplace(key, session).first;
  }
  if (!found->second.well_formed) return fail(EventError::BadContent);
  pending.session = found->second.session;
  if (pending.session == nullptr) return fail(EventError::UnknownSession);

  if (const auto index = leading_index(pending.ciphertext, message_bytes_)) {
    pending.index = *index;
    return pending;
  }
  // Another layout: read the whole message now.
  const auto bytes =
      base64_decode_public_into(pending.ciphertext, Base64Alphabet::Standard, message_bytes_);
  if (!bytes) return fail(EventError::BadContent);
  try {
    pending.index = megolm::parse_message(*bytes).index;
  } catch (const Error&) {
    return fail(EventError::BadMessage);
  }
  return pending;
}

void RoomEventDecryptor::decrypt_one(const Pending& pending, const RoomEvent& event,
                                     ReplayRecord* replays, DecryptedEvent& out) {
  out.session_id = pending.session_id;
  // The message is public: decoded into one buffer reused for every event.
  const auto bytes =
      base64_decode_public_into(pending.ciphertext, Base64Alphabet::Standard, message_bytes_);
  if (!bytes) {
    out.error = EventError::BadContent;
    return;
  }
  megolm::DecryptedMessage decrypted;
  try {
    const megolm::MegolmMessage message = megolm::parse_message(*bytes);
    decrypted = pending.session->decrypt(message, simdjson::SIMDJSON_PADDING);
  } catch (const Error& e) {
    out.error = decryption_error(e.code());
    return;
  }
  out.message_index = decrypted.message_index;
  out.plaintext = std::move(decrypted.plaintext);
  out.error = read_payload(event, pending.relation, pending.has_relation, out);
  if (out.error != EventError::None) {
    out.plaintext = SecretBytes();
    out.decoded = SecretBytes();
    out.type = out.content = out.body = std::string_view();
    out.has_body = false;
    return;
  }
  if (replays != nullptr) {
    out.replayed = replays->replayed(pending.session->session_id(), out.message_index,
                                     event.event_id, event.origin_server_ts);
  }
}

void RoomEventDecryptor::decrypt(Keyring& keyring, ReplayRecord& replays,
                                 const RoomEvent* events, std::size_t count,
                                 const EventSink& sink) {
  const AtExit scrub{[this] { end_batch(); }};
  std::vector<Pending> pending;
  pending.reserve(count);
  std::size_t largest = 0;
  const auto lookup = [&keyring](std::string_view room_id,
                                 const Ed25519PublicKey& id) -> megolm::InboundGroupSession* {
    KeyringEntry* entry = keyring.find(room_id, id);
    return entry == nullptr ? nullptr : &entry->session;
  };
  for (std::size_t i = 0; i < count; ++i) {
    Pending p = read_content(events[i], lookup, i);
    if (p.error == EventError::None) {
      largest = std::max(largest, p.ciphertext.size());
      pending.push_back(p);
      continue;
    }
    DecryptedEvent failed;
    failed.error = p.error;
    failed.session_id = p.session_id;
    sink(i, std::move(failed));
  }
  reserve_payload_parser(largest);
  // Each session's messages in index order: its working ratchet then only
  // moves forward, one step per message in the common case.
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.session != b.session) {
      return std::less<const megolm::InboundGroupSession*>()(a.session, b.session);
    }
    return a.index < b.index;
  });
  for (const Pending& p : pending) {
    DecryptedEvent out;
    decrypt_one(p, events[p.position], &replays, out);
    sink(p.position, std::move(out));
  }
}

DecryptedEvent RoomEventDecryptor::decrypt_with(megolm::InboundGroupSession& session,
                                                const RoomEvent& event) {
  const AtExit scrub{[this] { end_batch(); }};
  const auto lookup = [&session](std::string_view,
                                 const Ed25519PublicKey& id) -> megolm::InboundGroupSession* {
    return id == session.session_id() ? &session : nullptr;
  };
  const Pending pending = read_content(event, lookup, 0);
  DecryptedEvent out;
  if (pending.error != EventError::None) {
    out.error = pending.error;
    out.session_id = pending.session_id;
    return out;
  }
  reserve_payload_parser(pending.ciphertext.size());
  decrypt_one(pending, event, nullptr, out);
  return out;
}

// The sessions found hold views of the batch's texts: they go with it.
void RoomEventDecryptor::end_batch() noexcept {
  sessions_.clear();
  scrub_payload_parser();
}

std::size_t RoomEventDecryptor::SessionTextHash::operator()(const SessionText& key) const
    noexcept {
  const std::hash<std::string_view> hash;
  return hash(key.session_id) ^ (hash(key.room_id) * 31);
}

// One allocation of the payload parser for a batch whose longest message
// text is `largest` characters: a parser that grew would free its old index
// without it being overwritten. A payload is shorter than the base64 text of
// the message that carries it.
void RoomEventDecryptor::reserve_payload_parser(std::size_t largest) {
  const std::size_t needed = largest / 4 * 3 + 3;
  if (needed > payload_capacity_) {
    if (payload_parser_.allocate(needed, event_json::kMaxDepth)) throw std::bad_alloc();
    payload_capacity_ = needed;
  }
}

std::vector<DecryptedEvent> decrypt_room_events(Keyring& keyring, ReplayRecord& replays,
                                                const std::vector<RoomEvent>& events) {
  std::vector<DecryptedEvent> results(events.size());
  RoomEventDecryptor decryptor;
  decryptor.decrypt(keyring, replays, events.data(), events.size(),
                    [&results](std::size_t i, DecryptedEvent&& result) {
                      results[i] = std::move(result);
                    });
  return results;
}

}  // namespace kqs::engine::matrix
