// The decrypted payload of a Megolm room event:
//   {"type": <string>, "content": <object>, "room_id": <string>}
// read without copying its text into the parser: the texts handed out are
// views into the plaintext, or into one secret buffer of the result when
// they need unescaping or the content needs its relation replaced.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/matrix/event_json.h"
#include "engine/matrix/room_events.h"

namespace kqs::engine::matrix {

namespace ej = event_json;
using simdjson::ondemand::json_type;

namespace {

constexpr std::string_view kRelationMember = "\"m.relates_to\":";

// What reading the payload found; views point into the plaintext.
struct PayloadMembers {
  std::optional<ej::StringToken> type, room_id, body;
  bool type_seen = false, room_id_seen = false, content_seen = false;
  std::string_view content;
  bool content_has_relation = false;
};

bool read_string(simdjson::ondemand::value& v, bool& seen,
                 std::optional<ej::StringToken>& token) {
  if (seen) return false;
  seen = true;
  token = ej::string_token(v.raw_json_token());
  simdjson::ondemand::raw_json_string consumed;
  return token && !v.get_raw_json_string().get(consumed);
}

// Reads the content object, noting its `body` when that is a string and
// the text of each member other than `m.relates_to` in `spans`.
bool read_payload_content(simdjson::ondemand::document& document, simdjson::ondemand::value& v,
                  PayloadMembers& m, std::vector<std::string_view>& spans) {
  if (m.content_seen) return false;
  m.content_seen = true;
  const char* const start = v.raw_json_token().data();
  simdjson::ondemand::object object;
  if (v.get_object().get(object)) return false;
  bool body_seen = false;
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field)) return false;
    const auto key = ej::key_token(field.key());
    if (!key) return false;
    simdjson::ondemand::value value = field.value();
    json_type type;
    if (value.type().get(type)) return false;
    const char* const token_end = ej::scalar_end(value);
    bool ok;
    if (ej::key_is(*key, "body") && type == json_type::string) {
      ok = read_string(value, body_seen, m.body);
    } else {
      ok = ej::walk(value, 1);
    }
    const char* const end = ok ? ej::value_end(document, token_end) : nullptr;
    if (end == nullptr) return false;
    if (ej::key_is(*key, "m.relates_to")) {
      m.content_has_relation = true;
    } else {
      const char* const member_start = key->inner.data() - 1;  // its opening quote
      spans.push_back(ej::trim_end(std::string_view(member_start, end - member_start)));
    }
  }
  const char* end = nullptr;
  if (document.current_location().get(end)) return false;
  m.content = ej::trim_end(std::string_view(start, end - start));
  return true;
}

// A string's value: the view itself, or its unescaped bytes at `out`.
std::string_view text_of(const ej::StringToken& token, std::uint8_t*& out) {
  if (!token.escaped) return token.inner;
  const std::size_t size = ej::unescape(token.inner, out);
  const std::string_view text(reinterpret_cast<const char*>(out), size);
  out += size;
  return text;
}

bool holds_nul(std::string_view text) noexcept {
  return std::memchr(text.data(), 0, text.size()) != nullptr;
}

std::uint8_t* put(std::uint8_t* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

EventError RoomEventDecryptor::read_payload(const RoomEvent& event, std::string_view relation,
                                            bool has_relation, DecryptedEvent& out) {
  const SecretBytes& plaintext = out.plaintext;
  if (plaintext.size() > payload_capacity_) return EventError::BadPayload;
  payload_scrub_size_ = std::max(payload_scrub_size_, plaintext.size());
  simdjson::ondemand::document document;
  simdjson::ondemand::object fields;
  const simdjson::padded_string_view input(plaintext.data(), plaintext.size(),
                                           plaintext.capacity());
  if (payload_parser_.iterate(input).get(document) || document.get_object().get(fields)) {
    return EventError::BadPayload;
  }
  PayloadMembers m;
  member_spans_.clear();
  for (auto member : fields) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field)) return EventError::BadPayload;
    const auto key = ej::key_token(field.key());
    if (!key) return EventError::BadPayload;
    simdjson::ondemand::value v = field.value();
    bool ok;
    if (ej::key_is(*key, "type")) {
      ok = read_string(v, m.type_seen, m.type);
    } else if (ej::key_is(*key, "room_id")) {
      ok = read_string(v, m.room_id_seen, m.room_id);
    } else if (ej::key_is(*key, "content")) {
      ok = read_payload_content(document, v, m, member_spans_);
    } else {
      ok = ej::walk(v);
    }
    if (!ok) return EventError::BadPayload;
  }
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS || !m.type ||
      !m.room_id || !m.content_seen) {
    return EventError::BadPayload;
  }
  if (!ej::key_is(*m.room_id, event.room_id)) return EventError::RoomMismatch;

  // The relation is the cleartext one: the payload's own is dropped, and the
  // cleartext's (if any) put in its place.
  const bool rewrite = has_relation || m.content_has_relation;
  std::size_t size = m.type->escaped ? m.type->inner.size() : 0;
  if (m.body && m.body->escaped) size += m.body->inner.size();
  if (rewrite) size += m.content.size() + kRelationMember.size() + relation.size() + 2;
  if (size > 0) out.decoded = SecretBytes(size);
  std::uint8_t* cursor = out.decoded.data();
  // Texts are handed to callers whose strings end at a NUL ("\u0000" once
  // unescaped): a type holding one names no event type, and a body holding
  // one is left out (the content keeps it, escaped).
  out.type = text_of(*m.type, cursor);
  if (holds_nul(out.type)) return EventError::BadPayload;
  if (m.body) {
    out.body = text_of(*m.body, cursor);
    out.has_body = !holds_nul(out.body);
    if (!out.has_body) out.body = std::string_view();
  }
  out.content = m.content;
  if (rewrite) {
    std::uint8_t* const start = cursor;
    *cursor++ = '{';
    for (std::size_t i = 0; i < member_spans_.size(); ++i) {
      if (i > 0) *cursor++ = ',';
      cursor = put(cursor, member_spans_[i]);
    }
    if (has_relation) {
      if (!member_spans_.empty()) *cursor++ = ',';
      cursor = put(put(cursor, kRelationMember), relation);
    }
    *cursor++ = '}';
    out.content = std::string_view(reinterpret_cast<const char*>(start),
                                   static_cast<std::size_t>(cursor - start));
  }
  return EventError::None;
}

void RoomEventDecryptor::scrub_payload_parser() noexcept {
  // The parser's index holds the position of every structural character of
  // the last payloads: where their strings and numbers begin and end. It is
  // overwritten by indexing as many commas, each a structural character.
  if (payload_scrub_size_ == 0) return;
  simdjson::padded_string commas(payload_scrub_size_);
  payload_scrub_size_ = 0;
  if (commas.data() == nullptr) return;
  std::memset(commas.data(), ',', commas.size());
  simdjson::ondemand::document ignored;
  (void)payload_parser_.iterate(commas).get(ignored);
}

}  // namespace kqs::engine::matrix
