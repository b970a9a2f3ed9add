/*
 * Stores a keyring as one versioned JSON record in which every entry carries a complete inbound
 * group session record. Writing walks the keyring and splices each session's own record into its
 * entry. Reading takes two passes: the first parses the outer record into PendingEntry values that
 * own copies of all they need, the second parses each copied session and adds it to a new Keyring.
 * One unreadable or refused entry fails the whole read, so a caller never gets part of a keyring.
 */
#include "pickle/keyring_record.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pickle/envelope.h"
#include "pickle/group_session_records.h"
#include "pickle/json_reader.h"
#include "pickle/json_writer.h"
#include "pickle/shared_values.h"

namespace kqs::pickle {

using namespace kqs::engine;
using kqs::engine::matrix::Keyring;
using kqs::engine::matrix::KeyringEntry;

namespace {

// Version 2 added each session's forwarding chain and shared-history flag;
// version 1 records are read with an empty chain and the flag unset.
constexpr std::uint64_t kKeyringVersion = 2;
constexpr std::uint64_t kKeyringVersionWithoutOrigin = 1;
// A chain is one key per hop; no real session travels this far.
constexpr std::size_t kMaxChainLength = 1024;
// Matrix room ids are at most 255 bytes; anything far longer is no room id.
constexpr std::size_t kMaxRoomIdSize = 4096;

// An absent key is written as null rather than left out, because the reader requires the member in
// every entry.
template <class Key>
void write_optional_key(JsonWriter& out, const std::optional<Key>& key) {
  if (key) {
    out.bytes(key->view());
  } else {
    out.null();
  }
}

// The id is stored as an array of byte values, since JsonWriter does not escape text: [33,97]
// reads back as "!a". An empty array gives an empty id.
std::string read_room_id(json::value& v) {
  std::string room_id;
  json::array bytes = json::check(v.get_array());
  for (auto element : bytes) {
    json::value byte = json::check(std::move(element));
    const std::uint64_t b = json::read_u64(byte);
    // The size is tested before appending, so 4096 bytes are accepted and the 4097th throws before
    // the string can grow further.
    if (b > 255 || room_id.size() == kMaxRoomIdSize) json::unreadable();
    room_id.push_back(static_cast<char>(b));
  }
  return room_id;
}

template <class Key>
std::optional<Key> read_optional_key(json::value& v) {
  // read_null consumes the value only when it is null; otherwise it is still there for read_key.
  if (json::read_null(v)) return std::nullopt;
  return read_key<Key>(v);
}

// The nested session record, copied out with the padding its own reader
// needs. It is read once the keyring record is done with its parser.
SecretBytes copy_session_record(json::value& v) {
  json::object fields = json::check(v.get_object());
  // raw_json returns the object's text, braces included, as a view into the outer record, hence
  // the copy. The members inside are not checked here; that happens when the copy is read as a
  // record.
  const std::string_view raw = json::check(fields.raw_json());
  // read_record refuses a buffer with less than kRecordPadding bytes of capacity past its size. A
  // 300-byte session is therefore allocated as 364 bytes and then truncated to 300, which leaves
  // the spare bytes behind the text.
  SecretBytes copy(raw.size() + kRecordPadding);
  std::memcpy(copy.data(), raw.data(), raw.size());
  copy.truncate(raw.size());
  return copy;
}

std::vector<Curve25519PublicKey> read_chain(json::value& v) {
  std::vector<Curve25519PublicKey> chain;
  json::array keys = json::check(v.get_array());
  for (auto element : keys) {
    json::value key = json::check(std::move(element));
    // Tested before the key is parsed: a chain of 1024 keys is read, a 1025th key makes the record
    // unreadable.
    if (chain.size() == kMaxChainLength) json::unreadable();
    chain.push_back(read_key<Curve25519PublicKey>(key));
  }
  return chain;
}

// One entry between the two passes. Its session is still JSON text, and no field points into the
// outer record or its parser.
struct PendingEntry {
  std::string room_id;
  std::optional<Curve25519PublicKey> sender_key;
  std::optional<Ed25519PublicKey> claimed_signing_key;
  std::vector<Curve25519PublicKey> forwarding_chain;
  bool shared_history = false;
  SecretBytes session;
};

// The flag says whether the entry comes from a version that carries the forwarding chain and
// shared-history members; if so, both are required.
PendingEntry read_entry(json::value& v, bool with_origin) {
  PendingEntry entry;
  bool has_session = false;
  json::Member room{"room_id", true, [&](json::value& x) { entry.room_id = read_room_id(x); }};
  json::Member sender{"sender_key", true, [&](json::value& x) {
                        entry.sender_key = read_optional_key<Curve25519PublicKey>(x);
                      }};
  json::Member signing{"claimed_signing_key", true, [&](json::value& x) {
                         entry.claimed_signing_key = read_optional_key<Ed25519PublicKey>(x);
                       }};
  json::Member session{"session", true, [&](json::value& x) {
                         entry.session = copy_session_record(x);
                         has_session = true;
                       }};
  json::Member chain{"forwarding_chain", with_origin, [&](json::value& x) {
                       entry.forwarding_chain = read_chain(x);
                     }};
  json::Member shared{"shared_history", with_origin, [&](json::value& x) {
                        entry.shared_history = json::read_bool(x);
                      }};
  // Without origin the two members are not offered to read_members at all. Should a version 1
  // entry contain them anyway, they are skipped as unknown names and the defaults stay: an empty
  // chain and false.
  if (with_origin) {
    json::read_members(v, {&room, &sender, &signing, &chain, &shared, &session});
  } else {
    json::read_members(v, {&room, &sender, &signing, &session});
  }
  if (!has_session) json::unreadable();
  return entry;
}

}  // namespace

// An empty selection function writes every session; otherwise only those it returns true for.
SecretBytes write_keyring_record(const Keyring& keyring, const KeyringSelection& select) {
  // The capacity counts every session in the keyring, even ones the selection drops: 10 sessions
  // give 11264 bytes.
  JsonWriter out(1024 + keyring.size() * 1024);
  // The version has to be written before the sessions, because the reader rejects a record in
  // which they come first.
  out.begin_object().key("version").number(kKeyringVersion).key("sessions").begin_array();
  keyring.for_each([&](std::string_view room_id, const KeyringEntry& entry) {
    // Leaves only the callback for this entry. Nothing has been written for it yet, so no comma or
    // open brace is left behind.
    if (select && !select(room_id, entry.session.session_id())) return;
    out.begin_object().key("room_id").bytes(ByteView(room_id));
    out.key("sender_key");
    write_optional_key(out, entry.sender_key);
    out.key("claimed_signing_key");
    write_optional_key(out, entry.claimed_signing_key);
    out.key("forwarding_chain").begin_array();
    for (const Curve25519PublicKey& key : entry.forwarding_chain) out.bytes(key.view());
    out.end_array();
    out.key("shared_history").boolean(entry.shared_history);
    const SecretBytes session = write_inbound_group_record(entry.session);
    // The session is already compact JSON, so it is inserted as it is, as a nested object and not
    // as a quoted string.
    out.key("session").json(ByteView(session.data(), session.size()));
    out.end_object();
  });
  out.end_array().end_object();
  return out.take();
}

std::optional<Keyring> read_keyring_record(const SecretBytes& record) {
  std::vector<PendingEntry> pending;
  const bool ok = json::read_record(record, [&](json::value& top) {
    // "version" comes first in every record written, so the entries know
    // which members they carry.
    std::uint64_t found_version = 0;
    json::Member version{"version", true, [&](json::value& x) {
                           found_version = json::read_u64(x);
                           // Any other number, 0 and 3 included, makes the record unreadable.
                           if (found_version != kKeyringVersion &&
                               found_version != kKeyringVersionWithoutOrigin) {
                             json::unreadable();
                           }
                         }};
    json::Member sessions{"sessions", true, [&](json::value& x) {
                            // Zero is never an accepted version, so here it means that "version"
                            // has not been read yet.
                            if (found_version == 0) json::unreadable();
                            const bool with_origin = found_version == kKeyringVersion;
                            json::array entries = json::check(x.get_array());
                            for (auto element : entries) {
                              json::value entry = json::check(std::move(element));
                              pending.push_back(read_entry(entry, with_origin));
                            }
                          }};
    json::read_members(top, {&version, &sessions});
  });
  if (!ok) return std::nullopt;
  Keyring keyring;
  for (PendingEntry& entry : pending) {
    // The outer read has ended and given back its parser, so a small session record can use the
    // one kept for the thread. Calling this inside the first pass could need a separate parser for
    // each session.
    std::optional<megolm::InboundGroupSession> session = read_inbound_group_record(entry.session);
    if (!session) return std::nullopt;
    // A record holds each (room, session id) once; a second one is damage.
    KeyringEntry restored{std::move(*session), entry.sender_key, entry.claimed_signing_key,
                          std::move(entry.forwarding_chain), entry.shared_history};
    if (keyring.add(entry.room_id, std::move(restored)) != matrix::KeyringAdd::Added) {
      return std::nullopt;
    }
  }
  // A record with an empty sessions array gets here too and gives an empty keyring, which differs
  // from the empty optional of a failed read.
  return keyring;
}

}  // namespace kqs::pickle
