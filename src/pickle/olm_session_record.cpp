/*
 * Turns the state of an Olm session into JSON text held as secret bytes, and rebuilds a session
 * from such text. Writing walks the state once and streams it through a single JsonWriter. Reading
 * goes the other way with json::Member entries, each tying a member name to a callback that fills
 * one field of a local state when json::read_members meets that name. The write and read helpers
 * mirror each other by name and shape, so a change to one side needs the same change on the other.
 * Bad input ends the whole reading, and no session is made from a partly read state.
 */
#include "pickle/olm_session_record.h"

#include <variant>

#include "pickle/json_reader.h"
#include "pickle/json_writer.h"
#include "pickle/shared_values.h"

namespace kqs::pickle {

using namespace kqs::engine;
using namespace kqs::engine::olm;

namespace {

// A byte string of 32 bytes at most 129 characters; a skipped key with its
// index is about 160, a chain without skipped keys about 400. Reserving the
// whole record avoids regrowing (and so copying) the secret text.
std::size_t record_capacity(const SessionState& state) {
  // An estimate in bytes, where 1024 stands for all that lies outside the receiving chains. Two
  // chains with 3 and 0 skipped keys give 1024 + (400 + 480) + 400 = 2304.
  std::size_t capacity = 1024;
  for (const ReceivingChain& chain : state.receiving_chains) {
    capacity += 400 + 160 * chain.skipped_message_keys.size();
  }
  return capacity;
}

// Gives {"Known":5} or {"Unknown":null}. The test asks whether a count is held, not what it is, so
// a known count of 0 stays distinct from an unknown one.
void write_count(JsonWriter& out, const RatchetStepCount& count) {
  out.begin_object();
  if (count.known) {
    out.key("Known").number(*count.known);
  } else {
    out.key("Unknown").null();
  }
  out.end_object();
}

// One shape for three uses: the sending chain, the receiving chain and each skipped message key.
// read_key_and_index reads all three back, so the two must change together.
void write_chain_key(JsonWriter& out, const SecretArray<32>& key, std::uint64_t index) {
  out.begin_object().key("key").bytes(key.view()).key("index").number(index).end_object();
}

void write_sending_ratchet(JsonWriter& out, const SendingRatchet& ratchet) {
  out.begin_object();
  if (const auto* inactive = std::get_if<InactiveSendingRatchet>(&ratchet)) {
    out.key("type").text("inactive");
    // In the inactive form the root key sits one object deeper, as {"key":[...]}, while the active
    // form below writes it as a plain byte array. read_inactive and read_active expect exactly
    // this difference.
    out.key("root_key")
        .begin_object()
        .key("key")
        .bytes(inactive->root_key.view())
        .end_object();
    out.key("ratchet_key").bytes(inactive->ratchet_key.view());
    out.key("ratchet_count");
    write_count(out, inactive->ratchet_count);
  } else {
    const auto& active = std::get<ActiveSendingRatchet>(ratchet);
    out.key("type").text("active");
    out.key("parent_ratchet_key");
    if (active.parent_ratchet_key) {
      out.bytes(active.parent_ratchet_key->view());
    } else {
      // An absent parent key is written out as null, which read_active takes as "no parent key".
      out.null();
    }
    out.key("ratchet_count");
    write_count(out, active.ratchet_count);
    out.key("active_ratchet")
        .begin_object()
        .key("root_key")
        .bytes(active.active_ratchet.root_key.view())
        .key("ratchet_key")
        .bytes(active.active_ratchet.ratchet_key.view())
        .end_object();
    out.key("symmetric_key_ratchet");
    write_chain_key(out, active.symmetric_key_ratchet.key,
                    active.symmetric_key_ratchet.index);
  }
  out.end_object();
}

// Skipped keys go out in the order the chain holds them, and the reader appends them in the order
// they arrive, so their order survives a round trip.
void write_receiving_chain(JsonWriter& out, const ReceivingChain& chain) {
  out.begin_object().key("ratchet_key").bytes(chain.ratchet_key.view());
  out.key("hkdf_ratchet");
  write_chain_key(out, chain.hkdf_ratchet.key, chain.hkdf_ratchet.index);
  out.key("skipped_message_keys").begin_object().key("inner").begin_array();
  for (const MessageKey& skipped : chain.skipped_message_keys) {
    write_chain_key(out, skipped.key, skipped.index);
  }
  out.end_array().end_object();
  out.key("ratchet_count");
  write_count(out, chain.ratchet_count);
  out.end_object();
}

// ------------------------------------------------------------------ reading

RatchetStepCount read_count(json::value& v) {
  RatchetStepCount count = RatchetStepCount::unknown();
  // `form` is the position of the matched name in this list, so 0 means "Known" and 1 means
  // "Unknown". Reordering the names would swap the two meanings.
  json::read_one_of(v, {"Known", "Unknown"}, [&](std::size_t form, json::value& x) {
    if (form == 0) {
      count.known = json::read_u64(x);
    } else if (!json::read_null(x)) {
      json::unreadable();
    }
  });
  return count;
}

// The callback keeps a reference to `count`, so the target must outlive the member. The same holds
// for the two member helpers below.
json::Member count_member(RatchetStepCount& count) {
  return {"ratchet_count", false, [&count](json::value& x) { count = read_count(x); }};
}

// The bytes are read straight into `out`, so no temporary array in this callback holds a copy of
// the secret. N, taken from the target, fixes the length asked for.
template <std::size_t N>
json::Member secret_member(std::string_view name, SecretArray<N>& out) {
  return {name, true,
          [&out](json::value& x) { json::read_bytes(x, out.data(), out.size()); }};
}

json::Member public_member(std::string_view name, Curve25519PublicKey& out) {
  return {name, true, [&out](json::value& x) { out = read_key<Curve25519PublicKey>(x); }};
}

// {"key":[32 bytes],"index":n}: a chain key or a skipped message key.
void read_key_and_index(json::value& v, SecretArray<32>& key, std::uint64_t& index) {
  // The members are named locals because read_members takes them by address; they have to live
  // until it returns.
  json::Member key_member = secret_member("key", key);
  json::Member index_member{"index", true,
                            [&index](json::value& x) { index = json::read_u64(x); }};
  json::read_members(v, {&key_member, &index_member});
}

SessionKeys read_session_keys(json::value& v) {
  SessionKeys keys;
  json::Member identity = public_member("identity_key", keys.identity_key);
  json::Member base = public_member("base_key", keys.base_key);
  json::Member one_time = public_member("one_time_key", keys.one_time_key);
  json::read_members(v, {&identity, &base, &one_time});
  return keys;
}

InactiveSendingRatchet read_inactive(json::object& fields, json::Member& type) {
  InactiveSendingRatchet inactive;
  // Unwraps the inner {"key":[...]} object with a member list of its own, then fills the root key
  // in place.
  json::Member root{"root_key", true, [&](json::value& x) {
                      json::Member key = secret_member("key", inactive.root_key);
                      json::read_members(x, {&key});
                    }};
  json::Member ratchet_key = public_member("ratchet_key", inactive.ratchet_key);
  json::Member count = count_member(inactive.ratchet_count);
  json::read_members(fields, {&type, &root, &ratchet_key, &count});
  return inactive;
}

ActiveSendingRatchet read_active(json::object& fields, json::Member& type) {
  ActiveSendingRatchet active;
  json::Member parent{"parent_ratchet_key", false, [&](json::value& x) {
                        // Null leaves the parent key unset; any other value has to be a 32-byte
                        // key.
                        if (!json::read_null(x)) {
                          active.parent_ratchet_key = read_key<Curve25519PublicKey>(x);
                        }
                      }};
  json::Member count = count_member(active.ratchet_count);
  // Both secrets of this nested object are read directly into `active`, which is returned once the
  // outer read_members has finished.
  json::Member keys{"active_ratchet", true, [&](json::value& x) {
                      json::Member root =
                          secret_member("root_key", active.active_ratchet.root_key);
                      json::Member own =
                          secret_member("ratchet_key", active.active_ratchet.ratchet_key);
                      json::read_members(x, {&root, &own});
                    }};
  json::Member chain{"symmetric_key_ratchet", true, [&](json::value& x) {
                       read_key_and_index(x, active.symmetric_key_ratchet.key,
                                          active.symmetric_key_ratchet.index);
                     }};
  json::read_members(fields, {&type, &parent, &count, &keys, &chain});
  return active;
}

// "type" names the form and may stand anywhere: it is found first, then the
// object is read from its start with the form's members ("type" among them,
// already checked).
SendingRatchet read_sending_ratchet(json::value& v) {
  json::object fields = json::check(v.get_object());
  const std::string_view form = json::find_text_member(fields, "type");
  json::Member type{"type", true, [](json::value& x) { json::skip_value(x); }};
  if (form == "inactive") return read_inactive(fields, type);
  if (form == "active") return read_active(fields, type);
  // Reached for any other form name. The function has no value to return here, so it relies on
  // unreadable() not coming back.
  json::unreadable();
}

// {"inner":[...]} holding at most `limit` elements, each read by `read_one`.
template <class ReadOne>
void read_inner_list(json::value& v, std::size_t limit, ReadOne&& read_one) {
  json::Member inner{"inner", true, [&](json::value& x) {
                       std::size_t count = 0;
                       for (auto element : json::check(x.get_array())) {
                         // The count is raised before the comparison, so with a limit of 5 the
                         // fifth element is read and the sixth ends the reading before read_one
                         // sees it. The list being filled therefore cannot grow past `limit` in
                         // one pass.
                         if (++count > limit) json::unreadable();
                         json::value item = json::check(std::move(element));
                         read_one(item);
                       }
                     }};
  json::read_members(v, {&inner});
}

ReceivingChain read_receiving_chain(json::value& v) {
  ReceivingChain chain;
  json::Member ratchet_key = public_member("ratchet_key", chain.ratchet_key);
  json::Member hkdf{"hkdf_ratchet", true, [&](json::value& x) {
                      read_key_and_index(x, chain.hkdf_ratchet.key,
                                         chain.hkdf_ratchet.index);
                    }};
  json::Member skipped{
      "skipped_message_keys", true, [&](json::value& x) {
        read_inner_list(x, kMaxSkippedMessageKeys, [&](json::value& item) {
          // Room for the most a chain may hold, so that no
          // key is moved when the list grows.
          if (chain.skipped_message_keys.empty()) {
            // Done on the first element only, so a chain without skipped keys allocates nothing
            // for them.
            chain.skipped_message_keys.reserve(kMaxSkippedMessageKeys);
          }
          MessageKey key;
          read_key_and_index(item, key.key, key.index);
          chain.skipped_message_keys.push_back(std::move(key));
        });
      }};
  json::Member count = count_member(chain.ratchet_count);
  json::read_members(v, {&ratchet_key, &hkdf, &skipped, &count});
  return chain;
}

}  // namespace

SecretBytes write_olm_session_record(const Session& session) {
  const SessionState& state = session.state();
  // The capacity is worked out from the same state that is written next, before any secret text is
  // in the buffer.
  JsonWriter out(record_capacity(state));
  out.begin_object();
  out.key("session_keys")
      .begin_object()
      .key("identity_key")
      .bytes(state.session_keys.identity_key.view())
      .key("base_key")
      .bytes(state.session_keys.base_key.view())
      .key("one_time_key")
      .bytes(state.session_keys.one_time_key.view())
      .end_object();
  out.key("sending_ratchet");
  write_sending_ratchet(out, state.sending_ratchet);
  out.key("receiving_chains").begin_object().key("inner").begin_array();
  for (const ReceivingChain& chain : state.receiving_chains)
    write_receiving_chain(out, chain);
  out.end_array().end_object();
  // Not taken from the state: the version object is the same for every session.
  out.key("config");
  write_version(out);
  out.end_object();
  return out.take();
}

std::optional<Session> read_olm_session_record(const SecretBytes& record) {
  // Filled piece by piece by the callbacks below, which hold it by reference. It stays local until
  // the whole record has been read.
  SessionState state;
  const bool ok = json::read_record(record, [&](json::value& top) {
    json::Member keys{"session_keys", true,
                      [&](json::value& x) { state.session_keys = read_session_keys(x); }};
    json::Member sending{"sending_ratchet", true, [&](json::value& x) {
                           state.sending_ratchet = read_sending_ratchet(x);
                         }};
    json::Member receiving{
        "receiving_chains", true, [&](json::value& x) {
          // Reserved up to the same limit that read_inner_list enforces, so adding a chain does
          // not reallocate the list and move the keys already in it.
          state.receiving_chains.reserve(kMaxReceivingChains);
          read_inner_list(x, kMaxReceivingChains, [&](json::value& item) {
            state.receiving_chains.push_back(read_receiving_chain(item));
          });
        }};
    json::Member config{"config", false, [](json::value& x) { read_version(x); }};
    json::read_members(top, {&keys, &sending, &receiving, &config});
  });
  // The partly filled state is dropped here, so the caller gets a complete session or nothing.
  if (!ok) return std::nullopt;
  return Session::restore(std::move(state));
}

}  // namespace kqs::pickle
