// Keyrings: inbound group sessions by room and session id, for decrypting
// room history. A session enters a keyring as a pickle made by the main
// library under a transfer key, so that this library never touches the
// other one's native objects; the whole keyring pickles as one envelope.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/pickle_key.h"
#include "binding/results.h"
#include "binding/vectors.h"
#include "client/columns.h"
#include "client/keyring_handle.h"
#include "client/routines.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"
#include "engine/secret/wipe.h"
#include "pickle/envelope.h"
#include "pickle/group_session_records.h"
#include "pickle/keyring_record.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace matrix = kqs::engine::matrix;
using kqs::client::KeyringObject;
using kqs::client::make_column;

namespace {

// An optional key text: empty means unknown.
std::optional<engine::Curve25519PublicKey> read_sender_key(std::string_view text) {
  // Empty text returns before the parser runs, so "no key known" and "malformed key" stay apart:
  // "" gives nullopt, while text the parser refuses raises an error to R.
  if (text.empty()) return std::nullopt;
  auto key = engine::parse_curve25519_key_text(text);
  if (!key) throw RoutineError("invalid curve25519 base64 key");
  return key;
}

std::optional<engine::Ed25519PublicKey> read_signing_key(std::string_view text) {
  // The same rule as for the sender key: an empty claim is stored as no claim, and a malformed one
  // stops the whole call.
  if (text.empty()) return std::nullopt;
  auto key = engine::parse_ed25519_key_text(text);
  if (!key) throw RoutineError("invalid ed25519 public key (base64)");
  return key;
}

// Turns the keyring's verdict on one session into the word R receives. kqc_keyring_add and
// kqc_keyring_merge both go through here, so their results use one vocabulary.
const char* add_outcome_name(matrix::KeyringAdd outcome) {
  switch (outcome) {
    case matrix::KeyringAdd::Added: return "added";
    case matrix::KeyringAdd::Replaced: return "replaced";
    case matrix::KeyringAdd::Kept: return "kept";
    case matrix::KeyringAdd::Conflict: return "conflict";
  }
  // Reached only for a value outside the four cases. The switch has no default, so a compiler can
  // still warn when an enumerator is added without a word of its own.
  return "kept";
}

// Takes any key or session id as bytes. A 32-byte key comes out as 43 characters, without the
// trailing "=".
std::string key_text(engine::ByteView key) {
  return engine::base64_encode(key, engine::Base64Output::Unpadded);
}

}  // namespace

SEXP kqc_keyring_new() {
  return run_routine("kqc_keyring_new", [&](Frame& frame) -> SEXP {
    // The handle takes ownership of an object whose keyring and replay record are both still
    // empty.
    return make_handle(frame, std::make_unique<KeyringObject>());
  });
}

// Adds one pickled session with what the caller knows about its origin. Arguments, keys and pickle
// are all read before the keyring is changed, so a refusal at any of those steps leaves it as it
// was.
SEXP kqc_keyring_add(SEXP keyring, SEXP blob, SEXP key, SEXP room_id, SEXP sender_key,
                     SEXP claimed_signing_key, SEXP forwarding_chain, SEXP shared_history) {
  return run_routine("kqc_keyring_add", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, blob, "blob");
    const std::string_view room = read_text(frame, room_id, "room_id");
    const std::string_view sender_text = read_text(frame, sender_key, "sender_key");
    const std::string_view signing_text =
        read_text(frame, claimed_signing_key, "claimed_signing_key");
    const auto chain_texts = read_texts(frame, forwarding_chain, "forwarding_chain");
    const std::uint64_t shared = read_count(frame, shared_history, "shared_history");
    KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
    const auto sender = read_sender_key(sender_text);
    const auto signing = read_signing_key(signing_text);
    std::vector<engine::Curve25519PublicKey> chain;
    // Inside this loop `text` is one hop and hides the blob of the same name; after the loop
    // `text` is the blob again, which the envelope decoding relies on.
    for (std::string_view text : chain_texts) {
      auto hop = engine::parse_curve25519_key_text(text);
      // A hop has no "unknown" form: unlike the sender key, an empty text goes to the parser like
      // any other. One bad hop refuses the session instead of shortening its chain.
      if (!hop) throw RoutineError("invalid curve25519 base64 key");
      chain.push_back(*hop);
    }
    // The flag arrives as a count, so 2 or more must be refused here; otherwise the `shared == 1`
    // below would quietly store it as false.
    if (shared > 1) throw RoutineError("shared_history must be 0 or 1");
    // Opening takes two steps: the key opens the envelope, then the record inside is read as a
    // session. Both failures raise the same sentence, so the caller can't tell which step refused.
    auto record = kqs::pickle::decode_pickle_envelope(text, pickle_key);
    if (!record) throw RoutineError("invalid inbound group session pickle");
    auto session = kqs::pickle::read_inbound_group_record(*record);
    if (!session) throw RoutineError("invalid inbound group session pickle");
    // The session and the chain are moved into the entry, so neither may be used after this
    // statement; only the outcome is left to report.
    const matrix::KeyringAdd outcome =
        object.keyring.add(room, matrix::KeyringEntry{std::move(*session), sender, signing,
                                                      std::move(chain), shared == 1});
    return make_string(frame, add_outcome_name(outcome));
  });
}

// Lists the keyring as columns of equal length. Each loop walks the same `rows`, so element i of
// each column describes the same session.
SEXP kqc_keyring_sessions(SEXP keyring) {
  return run_routine("kqc_keyring_sessions", [&](Frame& frame) -> SEXP {
    const KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const std::vector<matrix::KeyringListing> rows = object.keyring.list();
    // The order of these names is tied to the adopt() positions 0 to 7 below: a column added or
    // moved here needs its number changed there too.
    NamedList result(frame, {"room_id", "session_id", "first_known_index", "sender_key",
                             "verified", "signing_key", "forwarding_chain", "shared_history"});
    SEXP room = make_column(frame, STRSXP, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) kqs::client::set_text(room, i, rows[i].room_id);
    result.adopt(0, room);
    SEXP session = make_column(frame, STRSXP, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      kqs::client::set_text(session, i, key_text(rows[i].session_id.view()));
    }
    result.adopt(1, session);
    // A 32-bit index fits a double exactly; an R integer would not hold 2^31.
    SEXP first = make_column(frame, REALSXP, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) REAL(first)[i] = rows[i].first_known_index;
    result.adopt(2, first);
    SEXP sender = make_column(frame, STRSXP, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].sender_key) {
        kqs::client::set_text(sender, i, key_text(rows[i].sender_key->view()));
      } else {
        // A row without a sender key still sets its cell, with nullopt instead of an empty text,
        // so the column stays in step with the others.
        kqs::client::set_text(sender, i, std::nullopt);
      }
    }
    result.adopt(3, sender);
    SEXP verified = make_column(frame, LGLSXP, rows.size());
    // This flag is separate from the signing key column below: in an entry, the flag belongs to
    // the session's own state, while the claimed key is what the caller passed to kqc_keyring_add.
    for (std::size_t i = 0; i < rows.size(); ++i) LOGICAL(verified)[i] = rows[i].signing_key_verified;
    result.adopt(4, verified);
    SEXP signing = make_column(frame, STRSXP, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].claimed_signing_key) {
        kqs::client::set_text(signing, i, key_text(rows[i].claimed_signing_key->view()));
      } else {
        kqs::client::set_text(signing, i, std::nullopt);
      }
    }
    result.adopt(5, signing);
    SEXP chains = make_column(frame, VECSXP, rows.size());
    // Adopted before it is filled, unlike the other columns: the loop below allocates a vector per
    // row, and R may collect garbage at any allocation, so the list has to be held throughout.
    result.adopt(6, chains);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& chain = rows[i].forwarding_chain;
      // A session that was never forwarded gets a character vector of length zero, not a NULL
      // element.
      SEXP hops = make_column(frame, STRSXP, chain.size());
      for (std::size_t j = 0; j < chain.size(); ++j) {
        kqs::client::set_text(hops, j, key_text(chain[j].view()));
      }
      // The list is protected and holds the vector once stored.
      SET_VECTOR_ELT(chains, static_cast<R_xlen_t>(i), hops);
      // Must come after the store above, which is what keeps `hops` alive from then on. Releasing
      // in each round keeps the number of protected vectors constant; without it, 1000 rows would
      // leave 1000 of them held at once.
      frame.release_top(1);
    }
    SEXP shared = make_column(frame, LGLSXP, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) LOGICAL(shared)[i] = rows[i].shared_history;
    result.adopt(7, shared);
    return result.finish();
  });
}

// Pickles the chosen sessions only. Rooms and ids pair up by position: rooms A, B with ids s, t
// choose (A, s) and (B, t), never (A, t).
SEXP kqc_keyring_pickle(SEXP keyring, SEXP key, SEXP room_ids, SEXP session_ids) {
  return run_routine("kqc_keyring_pickle", [&](Frame& frame) -> SEXP {
    const auto rooms = read_texts(frame, room_ids, "room_ids");
    const auto ids = read_texts(frame, session_ids, "session_ids");
    const KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
    // The loop below indexes `rooms` by positions of `ids`, so the lengths must agree; a single
    // room is not recycled over several ids as R would do.
    if (rooms.size() != ids.size()) throw RoutineError("room_ids and session_ids differ in length");
    // The sessions to write; ids that name no session of the keyring (or
    // are no session id at all) select nothing.
    std::set<std::pair<std::string_view, engine::Ed25519PublicKey>> chosen;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The set holds views of the room texts, not copies, so `rooms` has to outlive the writing
      // of the record. A pair given twice is kept once.
      if (auto id = engine::decode_ed25519_key_text(ids[i])) chosen.emplace(rooms[i], *id);
    }
    auto record = kqs::pickle::write_keyring_record(
        object.keyring, [&](std::string_view room, const engine::Ed25519PublicKey& id) {
          // The writer only asks whether a session is chosen, so the order of the arguments has no
          // effect on the record. With two empty vectors the answer is no for each session:
          // nothing chosen does not mean everything.
          return chosen.count({room, id}) > 0;
        });
    return make_string(frame, kqs::pickle::encode_pickle_envelope(std::move(record), pickle_key));
  });
}

SEXP kqc_keyring_unpickle(SEXP blob, SEXP key) {
  return run_routine("kqc_keyring_unpickle", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, blob, "blob");
    const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
    auto record = kqs::pickle::decode_pickle_envelope(text, pickle_key);
    if (!record) throw RoutineError("invalid keyring pickle");
    auto keyring = kqs::pickle::read_keyring_record(*record);
    if (!keyring) throw RoutineError("invalid keyring pickle");
    auto object = std::make_unique<KeyringObject>();
    // Only the sessions come from the pickle. The replay record of the new object starts empty, so
    // message indices noted under an earlier handle are not known to this one.
    object->keyring = std::move(*keyring);
    return make_handle(frame, std::move(object));
  });
}

// Adds every session of a keyring pickle to `keyring` by the same rule as
// kqc_keyring_add, and returns what happened to each, in the pickle's order.
// This is how keyrings kept in pieces (one pickle per session) are put
// back together.
SEXP kqc_keyring_merge(SEXP keyring, SEXP blob, SEXP key) {
  return run_routine("kqc_keyring_merge", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, blob, "blob");
    KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
    auto record = kqs::pickle::decode_pickle_envelope(text, pickle_key);
    if (!record) throw RoutineError("invalid keyring pickle");
    // The whole pickle is read into a keyring of its own before the first add, so a pickle that
    // can't be read changes nothing in the target.
    auto incoming = kqs::pickle::read_keyring_record(*record);
    if (!incoming) throw RoutineError("invalid keyring pickle");
    std::vector<matrix::KeyringAdd> outcomes;
    outcomes.reserve(incoming->size());
    incoming->for_each([&](std::string_view room, const matrix::KeyringEntry& entry) {
      // for_each hands out const entries, so the session can't be moved out as kqc_keyring_add
      // does; a second one is built from its state instead.
      const engine::megolm::InboundGroupState& state = entry.session.state();
      // The ratchet is duplicated by an explicit clone(), the other fields by plain copy. The
      // values are matched to the fields by position, so they must follow the order in which the
      // struct declares them.
      engine::megolm::InboundGroupState copy{state.initial_ratchet.clone(), state.signing_key,
                                             state.signing_key_verified, state.config};
      // One outcome is pushed per entry, whatever the verdict: a conflict is reported in its place
      // and the remaining sessions are still tried.
      outcomes.push_back(object.keyring.add(
          room, matrix::KeyringEntry{engine::megolm::InboundGroupSession::restore(std::move(copy)),
                                     entry.sender_key, entry.claimed_signing_key,
                                     entry.forwarding_chain, entry.shared_history}));
    });
    SEXP result = make_column(frame, STRSXP, outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      kqs::client::set_text(result, i, add_outcome_name(outcomes[i]));
    }
    return result;
  });
}

// The pickle of one session of a keyring, as the main library writes an
// inbound group session, or NULL when the keyring has no such session.
SEXP kqc_keyring_session_pickle(SEXP keyring, SEXP key, SEXP room_id, SEXP session_id) {
  return run_routine("kqc_keyring_session_pickle", [&](Frame& frame) -> SEXP {
    const std::string_view room = read_text(frame, room_id, "room_id");
    const std::string_view id_text = read_text(frame, session_id, "session_id");
    const KeyringObject& object = fetch_handle<KeyringObject>(keyring);
    const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
    const auto id = engine::decode_ed25519_key_text(id_text);
    // A text that is no session id skips the lookup and ends like an id the keyring does not hold:
    // both give NULL, not an error.
    const matrix::KeyringEntry* entry = id ? object.keyring.find(room, *id) : nullptr;
    if (entry == nullptr) return R_NilValue;
    // Only the session is written. The sender key, claimed key, forwarding chain and shared flag
    // stay behind, so adding this pickle to a keyring again means passing them to kqc_keyring_add
    // anew.
    auto record = kqs::pickle::write_inbound_group_record(entry->session);
    return make_string(frame, kqs::pickle::encode_pickle_envelope(std::move(record), pickle_key));
  });
}

SEXP kqc_raw_wipe(SEXP bytes) {
  return run_routine("kqc_raw_wipe", [&](Frame& frame) -> SEXP {
    (void)frame;
    // The view points at the R vector's own memory, so the wipe happens in place and shows through
    // each R variable that shares the vector; R's copy-on-modify does not step in.
    const engine::ByteView view = read_raw(bytes);
    // Used on transfer keys the package made for one call and owns alone.
    engine::wipe(const_cast<std::uint8_t*>(view.data()), view.size());
    return R_NilValue;
  });
}
