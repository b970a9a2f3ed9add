/*
 * Turns an Account into a JSON record held in SecretBytes and builds an Account back from one.
 * Writing goes through a single JsonWriter in nesting order, so each begin_object needs its
 * end_object in the right place. Reading describes each object as json::Member entries whose
 * callbacks fill locals, and the restore calls take those over once parsing is done. Member names
 * are spelled out separately on both sides and must be kept in step.
 */
#include "pickle/account_record.h"

#include <map>

#include "pickle/json_reader.h"
#include "pickle/json_writer.h"
#include "pickle/shared_values.h"

namespace kqs::pickle {

using namespace kqs::engine;
using namespace kqs::engine::olm;

namespace {

// An absent key is written as null, not left out, so the member name already emitted by the caller
// gets a value.
void write_fallback_key(JsonWriter& out, const std::optional<FallbackKey>& key) {
  if (!key) {
    out.null();
    return;
  }
  out.begin_object()
      .key("key_id")
      .number(key->key_id)
      .key("key")
      .bytes(key->key.view())
      .key("published")
      .boolean(key->published)
      .end_object();
}

// An empty result means the record holds null here, not that reading failed. The null test has to
// come first because the rest treats the value as an object.
std::optional<FallbackKey> read_fallback_key(json::value& v) {
  if (json::read_null(v)) return std::nullopt;
  FallbackKey key;
  json::Member id{"key_id", true, [&](json::value& x) { key.key_id = json::read_u64(x); }};
  json::Member secret{"key", true,
                      [&](json::value& x) { json::read_bytes(x, key.key.data(), key.key.size()); }};
  json::Member published{"published", true,
                         [&](json::value& x) { key.published = json::read_bool(x); }};
  json::read_members(v, {&id, &secret, &published});
  return key;
}

OneTimeKeyStore read_one_time_keys(json::value& v) {
  std::uint64_t next_key_id = 0;
  std::map<std::uint64_t, Curve25519PublicKey> public_keys;
  std::map<std::uint64_t, Curve25519SecretKey> private_keys;
  json::Member next{"next_key_id", true,
                    [&](json::value& x) { next_key_id = json::read_u64(x); }, "key_id"};
  json::Member publics{"public_keys", true, [&](json::value& x) {
                         // Should an id come up twice, the later key replaces the earlier one.
                         json::read_id_map(x, [&](std::uint64_t id, json::value& key) {
                           public_keys.insert_or_assign(id, read_key<Curve25519PublicKey>(key));
                         });
                       }};
  json::Member privates{"private_keys", true, [&](json::value& x) {
                          json::read_id_map(x, [&](std::uint64_t id, json::value& key) {
                            private_keys.insert_or_assign(id, read_key<Curve25519SecretKey>(key));
                          });
                        }};
  json::read_members(v, {&next, &publics, &privates});
  // The ids of the two maps are not compared here: a private key without a public entry is passed
  // on as it was read.
  return OneTimeKeyStore::restore(next_key_id, std::move(public_keys), std::move(private_keys));
}

FallbackKeyState read_fallback_keys(json::value& v) {
  FallbackKeyState state;
  json::Member id{"key_id", true, [&](json::value& x) { state.key_id = json::read_u64(x); }};
  // If this callback does not run, the field keeps the value FallbackKeyState starts with.
  json::Member current{"fallback_key", false,
                       [&](json::value& x) { state.fallback_key = read_fallback_key(x); }};
  json::Member previous{"previous_fallback_key", false, [&](json::value& x) {
                          state.previous_fallback_key = read_fallback_key(x);
                        }};
  json::read_members(v, {&id, &current, &previous});
  return state;
}

}  // namespace

SecretBytes write_account_record(const Account& account) {
  // A 32-byte key takes at most 128 characters, three digits and a comma per byte. With size() at
  // 50 and 50 public keys the reservation below is 512 + 150 * 100 = 15512.
  const OneTimeKeyStore& otks = account.one_time_keys();
  // About 140 bytes per key and map; reserving avoids regrowing (and so
  // copying) the secret text.
  JsonWriter out(512 + 150 * (otks.size() + otks.public_keys().size()));
  out.begin_object();
  out.key("signing_key");
  write_ed25519_secret(out, account.signing_key());
  const Curve25519SecretKey& identity = account.identity_key().secret;
  out.key("diffie_hellman_key").bytes(identity.view());

  out.key("one_time_keys").begin_object().key("next_key_id").number(otks.next_key_id());
  out.key("public_keys").begin_object();
  // Public keys use public_bytes, while the secret ones in this function go through bytes; keep
  // them apart when adding members.
  for (const auto& [id, key] : otks.public_keys()) out.key(id).public_bytes(key.view());
  out.end_object();
  out.key("private_keys").begin_object();
  otks.for_each_private_key([&](std::uint64_t id, const Curve25519SecretKey& key) {
    out.key(id).bytes(key.view());
  });
  // Closes private_keys, then one_time_keys.
  out.end_object().end_object();

  const FallbackKeyState& fallback = account.fallback_keys();
  out.key("fallback_keys").begin_object().key("key_id").number(fallback.key_id);
  out.key("fallback_key");
  write_fallback_key(out, fallback.fallback_key);
  out.key("previous_fallback_key");
  write_fallback_key(out, fallback.previous_fallback_key);
  out.end_object();
  out.end_object();
  return out.take();
}

std::optional<Account> read_account_record(const SecretBytes& record) {
  std::optional<Ed25519KeyPair> signing_key;
  Curve25519SecretKey identity;
  std::optional<OneTimeKeyStore> one_time_keys;
  std::optional<FallbackKeyState> fallback_keys;
  const bool ok = json::read_record(record, [&](json::value& top) {
    json::Member signing{"signing_key", true,
                         [&](json::value& x) { signing_key = read_ed25519_secret(x); }};
    json::Member dh{"diffie_hellman_key", true,
                    [&](json::value& x) { json::read_bytes(x, identity.data(), identity.size()); }};
    json::Member otks{"one_time_keys", true,
                      [&](json::value& x) { one_time_keys = read_one_time_keys(x); }};
    json::Member fallback{"fallback_keys", true,
                          [&](json::value& x) { fallback_keys = read_fallback_keys(x); }};
    json::read_members(top, {&signing, &dh, &otks, &fallback});
  });
  if (!ok) return std::nullopt;
  // The dereferences rely on ok meaning that every callback above ran. A member that becomes
  // optional needs its own check before this point.
  return Account::restore(std::move(*signing_key), std::move(identity), std::move(*one_time_keys),
                          std::move(*fallback_keys));
}

}  // namespace kqs::pickle
