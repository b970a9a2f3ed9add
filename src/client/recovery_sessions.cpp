// Reading and writing the session objects of export files and backups. The
// objects come from decrypted plaintexts, and a backup's plaintext is not
// authenticated at all (its tag covers no ciphertext): everything in them is
// checked as hostile input before a session is accepted.

#include "client/recovery_sessions.h"

#include <utility>
#include <vector>

#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"
#include "engine/error.h"
#include "engine/matrix/event_json.h"
#include "engine/matrix/json_scalars.h"
#include "engine/megolm/inbound_session.h"

namespace kqs::client {

namespace ej = kqs::engine::matrix::event_json;
namespace engine = kqs::engine;
using simdjson::ondemand::json_type;
using simdjson::ondemand::value;

namespace {

constexpr const char* kMalformed = "session object is malformed";
constexpr const char* kAlgorithm = "session algorithm is not m.megolm.v1.aes-sha2";
constexpr const char* kSessionKey = "invalid exported session_key base64";
constexpr const char* kSenderKey = "invalid curve25519 base64 key";
constexpr const char* kClaimedKey = "invalid ed25519 public key (base64)";
constexpr const char* kOtherSession = "session key is filed under another session id";
// The export form is exactly 165 bytes; a reader of session keys ignores
// bytes after them, so the length is checked here.
constexpr std::size_t kExportFormSize = 165;
// Forwarding chains grow by one key per hop; nothing real comes near this.
constexpr std::size_t kMaxChainLength = 1024;

// The members found, as views into the plaintext.
struct Members {
  std::optional<ej::StringToken> algorithm, room_id, session_id, sender_key, session_key,
      claimed_ed25519;
  std::vector<ej::StringToken> chain;
  bool has_chain = false, has_claimed = false, shared_history = false;
};

// A string member read once: its token from the text, then consumed
// without the parser copying it anywhere.
bool read_string(value& v, std::optional<ej::StringToken>& out) {
  if (out) return false;
  json_type type;
  if (v.type().get(type) || type != json_type::string) return false;
  out = ej::string_token(v.raw_json_token());
  simdjson::ondemand::raw_json_string consumed;
  return out && !v.get_raw_json_string().get(consumed);
}

bool read_chain(value& v, Members& m) {
  if (m.has_chain) return false;
  m.has_chain = true;
  simdjson::ondemand::array keys;
  if (v.get_array().get(keys)) return false;
  for (auto element : keys) {
    value key;
    std::optional<ej::StringToken> token;
    if (std::move(element).get(key) || !read_string(key, token)) return false;
    if (m.chain.size() == kMaxChainLength) return false;
    m.chain.push_back(*token);
  }
  return true;
}

bool read_claimed_keys(value& v, Members& m) {
  if (m.has_claimed) return false;
  m.has_claimed = true;
  simdjson::ondemand::object keys;
  if (v.get_object().get(keys)) return false;
  for (auto member : keys) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field)) return false;
    const auto name = ej::key_token(field.key());
    if (!name) return false;
    value key = field.value();
    const bool ok = ej::key_is(*name, "ed25519") ? read_string(key, m.claimed_ed25519)
                                                 : ej::walk(key, 2);
    if (!ok) return false;
  }
  return true;
}

bool read_shared_history(value& v, Members& m) {
  json_type type;
  if (v.type().get(type)) return false;
  if (type != json_type::boolean) return ej::walk(v, 1);
  bool flag = false;
  if (v.get_bool().get(flag)) return false;
  m.shared_history = flag;
  return true;
}

// Walks the object's members into `m`; false when the JSON is not an
// object of well-formed members, or a member has the wrong type or repeats.
bool read_members(value& v, Members& m, bool& broken) {
  simdjson::ondemand::object object;
  if (v.get_object().get(object)) return false;
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field)) return broken = true, false;
    const auto name = ej::key_token(field.key());
    if (!name) return broken = true, false;
    value item = field.value();
    bool ok;
    if (ej::key_is(*name, "algorithm")) ok = read_string(item, m.algorithm);
    else if (ej::key_is(*name, "room_id")) ok = read_string(item, m.room_id);
    else if (ej::key_is(*name, "session_id")) ok = read_string(item, m.session_id);
    else if (ej::key_is(*name, "sender_key")) ok = read_string(item, m.sender_key);
    else if (ej::key_is(*name, "session_key")) ok = read_string(item, m.session_key);
    else if (ej::key_is(*name, "forwarding_curve25519_key_chain")) ok = read_chain(item, m);
    else if (ej::key_is(*name, "sender_claimed_keys")) ok = read_claimed_keys(item, m);
    else if (ej::key_is(*name, "shared_history")) ok = read_shared_history(item, m);
    else ok = ej::walk(item, 1);
    if (!ok) return false;
  }
  return true;
}

std::string unescaped(const ej::StringToken& token) {
  std::string out(token.inner.size(), '\0');
  out.resize(ej::unescape(token.inner, reinterpret_cast<std::uint8_t*>(out.data())));
  return out;
}

// Key texts are base64: an escape in one is no key.
template <class Key, class Parse>
std::optional<Key> key_of(const ej::StringToken& token, Parse parse) {
  if (token.escaped) return std::nullopt;
  return parse(token.inner);
}

std::optional<engine::megolm::InboundGroupSession> session_of(const ej::StringToken& token) {
  if (token.escaped) return std::nullopt;
  auto bytes = engine::base64_decode(token.inner, engine::Base64Alphabet::Standard);
  if (!bytes || bytes->size() != kExportFormSize) return std::nullopt;
  try {
    return engine::megolm::InboundGroupSession::from_session_export(bytes->view());
  } catch (const engine::Error&) {
    return std::nullopt;
  }
}

// Checks the members and builds the entry; the failure's message otherwise.
const char* build_entry(const Members& m, bool with_ids, SessionObject& out) {
  if (!m.algorithm || !m.sender_key || !m.session_key || !m.has_chain || !m.has_claimed ||
      (with_ids && (!m.room_id || !m.session_id))) {
    return kMalformed;
  }
  if (!ej::key_is(*m.algorithm, kMegolmAlgorithm)) return kAlgorithm;
  std::optional<engine::Curve25519PublicKey> sender;
  if (!m.sender_key->inner.empty()) {
    sender = key_of<engine::Curve25519PublicKey>(*m.sender_key,
                                                 engine::parse_curve25519_key_text);
    if (!sender) return kSenderKey;
  }
  // The claimed key is a claim, compared as bytes with the device keys it
  // names and never used to verify, so its 32 bytes are read without the
  // curve-point check (which costs two point decodings per session).
  std::optional<engine::Ed25519PublicKey> claimed;
  if (m.claimed_ed25519) {
    claimed = key_of<engine::Ed25519PublicKey>(*m.claimed_ed25519,
                                               engine::decode_ed25519_key_text);
    if (!claimed) return kClaimedKey;
  }
  std::vector<engine::Curve25519PublicKey> chain;
  for (const ej::StringToken& token : m.chain) {
    auto key = key_of<engine::Curve25519PublicKey>(token, engine::parse_curve25519_key_text);
    if (!key) return kSenderKey;
    chain.push_back(*key);
  }
  auto session = session_of(*m.session_key);
  if (!session) return kSessionKey;
  if (with_ids) {
    const auto id = key_of<engine::Ed25519PublicKey>(*m.session_id,
                                                     engine::decode_ed25519_key_text);
    if (!id || !(*id == session->session_id())) return kOtherSession;
  }
  out.entry.emplace(engine::matrix::KeyringEntry{std::move(*session), sender, claimed,
                                                 std::move(chain), m.shared_history});
  return nullptr;
}

}  // namespace

SessionObject read_session_object(value& v, bool with_ids) {
  SessionObject out;
  Members m;
  const bool read = read_members(v, m, out.broken);
  if (m.room_id) out.room_id = unescaped(*m.room_id);
  if (m.session_id) out.session_id = unescaped(*m.session_id);
  // R text cannot hold NUL: such an id is no room or session id anyway.
  const bool nul = out.room_id.find('\0') != std::string::npos ||
                   out.session_id.find('\0') != std::string::npos;
  if (nul) out.room_id.clear(), out.session_id.clear();
  out.failure = read && !nul ? build_entry(m, with_ids, out) : kMalformed;
  return out;
}

std::string public_key_text(engine::ByteView key) {
  return engine::base64_encode(key, engine::Base64Output::Unpadded);
}

void write_session_object(engine::SecretBuffer& out, std::string_view room_id,
                          const engine::matrix::KeyringEntry& entry, bool with_ids) {
  // Everything but the session key is public: it is built as plain text.
  std::string head = "{";
  if (with_ids) {
    head += "\"room_id\":";
    engine::matrix::append_json_string(head, room_id);
    head += ",\"session_id\":\"" + public_key_text(entry.session.session_id().view()) + "\",";
  }
  head += "\"algorithm\":\"";
  head += kMegolmAlgorithm;
  head += "\",\"forwarding_curve25519_key_chain\":[";
  for (std::size_t i = 0; i < entry.forwarding_chain.size(); ++i) {
    if (i > 0) head += ',';
    head += '"' + public_key_text(entry.forwarding_chain[i].view()) + '"';
  }
  head += "],\"sender_key\":\"";
  if (entry.sender_key) head += public_key_text(entry.sender_key->view());
  head += "\",\"sender_claimed_keys\":{";
  if (entry.claimed_signing_key) {
    head += "\"ed25519\":\"" + public_key_text(entry.claimed_signing_key->view()) + '"';
  }
  head += "},\"session_key\":\"";
  out.append(head.data(), head.size());
  const engine::SecretBytes exported = entry.session.export_at_first_known_index();
  const engine::SecretBytes key =
      engine::base64_encode_secret(exported.view(), engine::Base64Output::Unpadded);
  out.append(key.data(), key.size());
  const std::string_view tail =
      entry.shared_history ? "\",\"shared_history\":true}" : "\",\"shared_history\":false}";
  out.append(tail.data(), tail.size());
}

}  // namespace kqs::client
