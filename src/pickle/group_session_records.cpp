/*
 * Converts Megolm group sessions to JSON records and back. Each writer emits its members in a
 * fixed order through one JsonWriter, while the matching reader takes them in any order, with
 * Member callbacks filling local variables as json::read_record walks the text. A session is
 * restored only after that call returns true, so a record that breaks a rule halfway yields no
 * session. Member names must stay the same on both sides, or records already stored become
 * unreadable.
 */
#include "pickle/group_session_records.h"

#include "engine/error.h"
#include "pickle/json_reader.h"
#include "pickle/json_writer.h"
#include "pickle/shared_values.h"

namespace kqs::pickle {

using namespace kqs::engine;
using namespace kqs::engine::megolm;

namespace {

// 128 bytes take at most 4 characters each; the rest is well under 512.
constexpr std::size_t kRecordCapacity = 1024;

// Goes through bytes rather than public_bytes, because the ratchet is secret and must not be
// formed through a table indexed by its values.
void write_ratchet(JsonWriter& out, const Ratchet& ratchet) {
  out.begin_object()
      .key("inner")
      .bytes(ratchet.inner().view())
      .key("counter")
      .number(ratchet.counter())
      .end_object();
}

// {"inner":[128 bytes],"counter":n} with n a 32-bit index.
Ratchet read_ratchet(json::value& v) {
  RatchetBytes inner;
  std::uint32_t counter = 0;
  // Exactly inner.size() elements are accepted: an array one shorter or one longer throws, so the
  // ratchet is never built from a partly filled buffer.
  json::Member inner_member{"inner", true, [&](json::value& x) {
                              json::read_bytes(x, inner.data(), inner.size());
                            }};
  // The range check is in read_u32: 4294967295 is read, 4294967296 makes the record unreadable
  // instead of wrapping to 0.
  json::Member counter_member{"counter", true,
                              [&](json::value& x) { counter = json::read_u32(x); }};
  json::read_members(v, {&inner_member, &counter_member});
  return Ratchet(std::move(inner), counter);
}

// Not required, so a record without "config" still reads. Nothing from read_version is kept: both
// readers restore with SessionConfig::V1.
json::Member config_member() {
  return {"config", false, [](json::value& x) { read_version(x); }};
}

}  // namespace

SecretBytes write_outbound_group_record(const OutboundGroupSession& session) {
  const OutboundGroupState& state = session.state();
  JsonWriter out(kRecordCapacity);
  out.begin_object().key("ratchet");
  write_ratchet(out, state.ratchet);
  out.key("signing_key");
  write_ed25519_secret(out, state.signing_key);
  out.key("config");
  write_version(out);
  out.end_object();
  return out.take();
}

std::optional<OutboundGroupSession> read_outbound_group_record(
    const SecretBytes& record) {
  // Both members are required, so a true result from read_record means both optionals hold a value
  // when they are dereferenced below.
  std::optional<Ratchet> ratchet;
  std::optional<Ed25519KeyPair> signing_key;
  const bool ok = json::read_record(record, [&](json::value& top) {
    json::Member ratchet_member{"ratchet", true,
                                [&](json::value& x) { ratchet = read_ratchet(x); }};
    json::Member signing{"signing_key", true,
                         [&](json::value& x) { signing_key = read_ed25519_secret(x); }};
    json::Member config = config_member();
    // read_members sets the seen flag in each Member, so the members are built anew for every
    // record.
    json::read_members(top, {&ratchet_member, &signing, &config});
  });
  if (!ok) return std::nullopt;
  return OutboundGroupSession::restore(OutboundGroupState{
      std::move(*ratchet), std::move(*signing_key), SessionConfig::V1});
}

SecretBytes write_inbound_group_record(const InboundGroupSession& session) {
  const InboundGroupState& state = session.state();
  JsonWriter out(kRecordCapacity);
  out.begin_object().key("initial_ratchet");
  write_ratchet(out, state.initial_ratchet);
  out.key("signing_key").bytes(state.signing_key.view());
  out.key("signing_key_verified").boolean(state.signing_key_verified);
  out.key("config");
  write_version(out);
  out.end_object();
  return out.take();
}

std::optional<InboundGroupSession> read_inbound_group_record(const SecretBytes& record) {
  std::optional<Ratchet> ratchet;
  Ed25519PublicKey signing_key;
  bool verified = false;
  const bool ok = json::read_record(record, [&](json::value& top) {
    json::Member ratchet_member{"initial_ratchet", true,
                                [&](json::value& x) { ratchet = read_ratchet(x); }};
    json::Member signing{"signing_key", true, [&](json::value& x) {
                           signing_key = read_key<Ed25519PublicKey>(x);
                         }};
    json::Member flag{"signing_key_verified", true,
                      [&](json::value& x) { verified = json::read_bool(x); }};
    json::Member config = config_member();
    json::read_members(top, {&ratchet_member, &signing, &flag, &config});
  });
  if (!ok) return std::nullopt;
  // Restoring decodes the signing key as a curve point (once): 32 bytes
  // that are no point make the record unreadable.
  try {
    return InboundGroupSession::restore(
        InboundGroupState{std::move(*ratchet), signing_key, verified, SessionConfig::V1});
  } catch (const Error&) {
    // This runs outside read_record, which turns only Unreadable into a failure, so an Error from
    // restoring has to become an empty result here.
    return std::nullopt;
  }
}

}  // namespace kqs::pickle
