// Initialisation, the routine table, and the routines of accounts, key
// utilities, Olm and Megolm sessions and pickles. Each routine is thin: it
// reads its arguments in the table's order, calls the engine and builds the
// result, all inside the call frame.

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <memory>
#include <optional>

#include "binding/allocation_fault.h"
#include "binding/args.h"
#include "binding/engine_step.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/key_texts.h"
#include "binding/pickle_key.h"
#include "binding/reporter.h"
#include "binding/results.h"
#include "binding/unwind.h"
#include "engine/crypto/ed25519.h"
#include "engine/crypto/init.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_id.h"
#include "engine/encoding/key_text.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/message.h"
#include "engine/megolm/outbound_session.h"
#include "engine/olm/account.h"
#include "engine/olm/message.h"
#include "engine/olm/session.h"
#include "pickle/account_record.h"
#include "pickle/envelope.h"
#include "pickle/group_session_records.h"
#include "pickle/olm_session_record.h"
#include "routines.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
using engine::megolm::InboundGroupSession;
using engine::megolm::OutboundGroupSession;
using engine::olm::Account;
using engine::olm::Session;

namespace {

// Strict base64 only, decoded in constant time; the decoded key is wiped
// when the caller's copy goes.
engine::SecretBytes decode_session_key(std::string_view text) {
  auto key = engine::base64_decode_strict(text);
  if (!key) engine::fail(engine::ErrorCode::BadKey);
  // Moving the buffer out hands on the one decoded copy. The failure above is an engine error
  // rather than a RoutineError, which is why both callers run this inside engine_step with a
  // message of their own.
  return std::move(*key);
}

// A Curve25519 public key argument, already read as text.
engine::Curve25519PublicKey read_curve25519_key(std::string_view text) {
  // kqs_curve25519_is_valid uses the same parser, so a text for which it answers TRUE also passes
  // here. The RoutineError already carries its final message, so callers need no engine_step
  // around this.
  const auto key = engine::parse_curve25519_key_text(text);
  if (!key) throw RoutineError("invalid curve25519 base64 key");
  return *key;
}

// The normal message an Olm message of `type` carries: itself, or the inner
// message of a pre-key message. Nothing for any other type.
std::optional<engine::olm::NormalMessage> parse_olm_message(std::int32_t type,
                                                            engine::ByteView bytes) {
  if (type == static_cast<std::int32_t>(engine::olm::MessageType::Normal)) {
    return engine::olm::NormalMessage::parse(bytes);
  }
  if (type == static_cast<std::int32_t>(engine::olm::MessageType::PreKey)) {
    auto pre_key = engine::olm::PreKeyMessage::parse(bytes);
    // The inner message is enough because the session already exists; kqs_olm_create_inbound is
    // the routine that works with the whole pre-key message. Bytes that do not parse fall through
    // to the same empty result as an unknown type, and kqs_olm_decrypt reports both alike.
    if (pre_key) return std::move(pre_key->message);
  }
  return std::nullopt;
}

// A pickle routine: the handle, then the key, then the record of the object
// in its envelope.
template <class Object, class WriteRecord>
SEXP pickle_object(Frame& frame, SEXP handle, SEXP key, WriteRecord&& write_record) {
  // The handle comes before the key, so a bad handle is what the caller hears about when both
  // arguments are wrong. The object is only read: pickling leaves it usable.
  const Object& object = fetch_handle<Object>(handle);
  const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
  return make_string(frame, kqs::pickle::encode_pickle_envelope(write_record(object), pickle_key));
}

// An unpickle routine: the text, then the key; every failure after that is
// the kind's one message, whatever its cause.
template <class Object, class ReadRecord>
SEXP unpickle_object(Frame& frame, SEXP blob, SEXP key, const char* message,
                     ReadRecord&& read_record) {
  const std::string_view text = read_text(frame, blob, "blob");
  const kqs::pickle::PickleKey pickle_key = read_pickle_key(key);
  std::optional<engine::SecretBytes> record = kqs::pickle::decode_pickle_envelope(text, pickle_key);
  if (!record) throw RoutineError(message);
  // The record is a SecretBytes, so the decoded contents are wiped when this function ends,
  // whether or not an object could be read from them.
  std::optional<Object> object = read_record(*record);
  if (!object) throw RoutineError(message);
  // A handle owns a heap object, hence the move out of the optional. Nothing reaches R before the
  // record has been read in full, so a damaged pickle cannot leave a half-built object behind.
  return make_handle(frame, std::make_unique<Object>(std::move(*object)));
}

}  // namespace

// ---------------------------------------------------------------- accounts

SEXP kqs_account_new() {
  // The name is repeated by hand in each routine, so a renamed or copied routine needs its string
  // changed as well.
  return run_routine("kqs_account_new", [&](Frame& frame) -> SEXP {
    return make_handle(frame, std::make_unique<Account>(Account::create()));
  });
}

SEXP kqs_account_identity_keys(SEXP account) {
  return run_routine("kqs_account_identity_keys", [&](Frame& frame) -> SEXP {
    const Account& acc = fetch_handle<Account>(account);
    // Slots are filled by position: 0 is curve25519 and 1 is ed25519. Reordering the names without
    // the adopt calls would label each key as the other.
    NamedList result(frame, {"curve25519", "ed25519"});
    result.adopt(0, make_key_text(frame, acc.curve25519_key().view()));
    result.adopt(1, make_key_text(frame, acc.ed25519_key().view()));
    return result.finish();
  });
}

SEXP kqs_account_generate_one_time_keys(SEXP account, SEXP n) {
  return run_routine("kqs_account_generate_one_time_keys", [&](Frame& frame) -> SEXP {
    // The count is read before the handle, the reverse of the parameter order, so a bad n is
    // reported first when both are wrong.
    const std::uint64_t count = read_count(frame, n, "n");
    Account& acc = fetch_handle<Account>(account);
    engine_step("cannot generate that many one-time keys: key ids would pass 2^64 - 1",
                [&] { acc.one_time_keys().generate(count); });
    return R_NilValue;
  });
}

SEXP kqs_account_one_time_keys(SEXP account) {
  return run_routine("kqs_account_one_time_keys", [&](Frame& frame) -> SEXP {
    const Account& acc = fetch_handle<Account>(account);
    const auto& keys = acc.one_time_keys().public_keys();
    // The list is sized up front and each key fills one slot. The slot number is independent of
    // the key id: ids 7 and 9 go to slots 0 and 1, with the ids appearing in the names alone.
    NamedList result(frame, keys.size());
    std::size_t i = 0;
    for (const auto& [id, key] : keys) {  // increasing key id
      result.set_name(i, engine::key_id_text(id));
      result.adopt(i, make_key_text(frame, key.view()));
      ++i;
    }
    return result.finish();
  });
}

SEXP kqs_account_mark_published(SEXP account) {
  return run_routine("kqs_account_mark_published", [&](Frame&) -> SEXP {
    fetch_handle<Account>(account).mark_keys_as_published();
    return R_NilValue;
  });
}

SEXP kqs_account_fallback_key(SEXP account) {
  return run_routine("kqs_account_fallback_key", [&](Frame& frame) -> SEXP {
    Account& acc = fetch_handle<Account>(account);
    // The keys rotate only once the result exists: a result that cannot be
    // made costs no previous fallback key.
    SEXP made = R_NilValue;
    engine_step("cannot generate a fallback key: key ids would pass 2^64 - 1", [&] {
      acc.fallback_keys().generate(
          [&](std::uint64_t id, const engine::Curve25519PublicKey& public_key) {
            NamedList result(frame, {"key_id", "curve25519"});
            result.adopt(0, make_string(frame, engine::key_id_text(id)));
            result.adopt(1, make_key_text(frame, public_key.view()));
            // Assigned last, after finish, so everything in the callback that can fail has
            // happened before generate regains control. Steps added to the result belong above
            // this line. The other routines that build their result in a callback keep the same
            // order.
            made = result.finish();
          });
    });
    return made;
  });
}

SEXP kqs_account_sign(SEXP account, SEXP canonical_json) {
  return run_routine("kqs_account_sign", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, canonical_json, "canonical_json");
    const Account& acc = fetch_handle<Account>(account);
    // The signature covers the text as it was read. Nothing here parses or canonicalises the JSON,
    // so the caller must pass the final canonical form, or a verifier that canonicalises for
    // itself will hash different bytes.
    return make_key_text(frame, acc.sign(engine::ByteView(text)).view());
  });
}

// ----------------------------------------------------------- key utilities

SEXP kqs_curve25519_is_valid(SEXP public_key_b64) {
  return run_routine("kqs_curve25519_is_valid", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, public_key_b64, "public_key_b64");
    // A malformed key is an answer here, not an error: it gives FALSE, where read_curve25519_key
    // would throw.
    return make_logical(frame, engine::parse_curve25519_key_text(text).has_value());
  });
}

SEXP kqs_ed25519_verify(SEXP public_key_b64, SEXP message, SEXP signature_b64) {
  return run_routine("kqs_ed25519_verify", [&](Frame& frame) -> SEXP {
    const std::string_view key_text = read_text(frame, public_key_b64, "public_key_b64");
    const std::string_view signature_text = read_text(frame, signature_b64, "signature_b64");
    // The key must be a curve point, which costs two point decodings to
    // check. A signature that verifies proves it (verification decodes the
    // key by the same rule), so the check is made only on the paths that end
    // in an error or FALSE, where it still comes before every later check.
    const auto key = engine::decode_ed25519_key_text(key_text);
    // Throws the key error when the key is missing or is not a curve point, and otherwise returns
    // so that the caller can go on to its own error or FALSE.
    const auto require_point = [&key] {
      if (!key || !engine::ed25519_point_decodes(*key)) {
        throw RoutineError("invalid ed25519 public key (base64)");
      }
    };
    // With an empty key this call always throws, so every later use of *key is valid.
    if (!key) require_point();
    const auto signature = engine::parse_ed25519_signature_text(signature_text);
    if (!signature) {
      // A bad key outranks a bad signature: when both are wrong, the key error leaves first and
      // the signature error below is not reached.
      require_point();
      throw RoutineError("invalid ed25519 signature (base64 / length)");
    }
    // Declared outside the try block because verification uses it afterwards. The message is read
    // this late so that key and signature errors come before a message of the wrong kind.
    engine::ByteView bytes;
    try {
      bytes = read_raw(message);
    } catch (const RoutineError&) {
      // Keeps the same ranking for the message: a bad key replaces the message error, while with a
      // good key the original exception is rethrown unchanged.
      require_point();
      throw;
    }
    if (engine::ed25519_verify(*key, bytes, *signature)) return make_logical(frame, true);
    // Verification also fails for a key that is not a point, and this call turns that case into an
    // error. FALSE is therefore returned just for a proper key whose signature does not match.
    require_point();
    return make_logical(frame, false);
  });
}

// ------------------------------------------------------------ Olm sessions

SEXP kqs_olm_create_outbound(SEXP account, SEXP peer_curve25519, SEXP peer_otk) {
  return run_routine("kqs_olm_create_outbound", [&](Frame& frame) -> SEXP {
    const std::string_view identity_text = read_text(frame, peer_curve25519, "peer_curve25519");
    const std::string_view one_time_text = read_text(frame, peer_otk, "peer_otk");
    // The account is only read here, unlike in kqs_olm_create_inbound, where it gives up a
    // one-time key. All three arguments are fetched before either key text is parsed, so a wrong
    // kind of argument is reported ahead of a malformed key.
    const Account& acc = fetch_handle<Account>(account);
    // The identity key is parsed first. Both parses throw the same message, so the error does not
    // say which of the two keys was malformed.
    const engine::Curve25519PublicKey identity_key = read_curve25519_key(identity_text);
    const engine::Curve25519PublicKey one_time_key = read_curve25519_key(one_time_text);
    auto created = engine_step(
        "create_outbound_session failed (e.g. non-contributory Diffie-Hellman key)",
        [&] { return Session::create_outbound(acc, identity_key, one_time_key); });
    return make_handle(frame, std::make_unique<Session>(std::move(created)));
  });
}

SEXP kqs_olm_create_inbound(SEXP account, SEXP peer_curve25519, SEXP prekey_b64) {
  return run_routine("kqs_olm_create_inbound", [&](Frame& frame) -> SEXP {
    const std::string_view identity_text = read_text(frame, peer_curve25519, "peer_curve25519");
    const std::string_view body_text = read_text(frame, prekey_b64, "prekey_b64");
    // Not const: creating the session changes the account. The decoding and parsing checks below
    // come before that change, so a malformed body costs the account nothing.
    Account& acc = fetch_handle<Account>(account);
    const engine::Curve25519PublicKey identity_key = read_curve25519_key(identity_text);
    // Message bodies are public: the fast decoder serves.
    const auto bytes = engine::base64_decode_public(body_text, engine::Base64Alphabet::Standard);
    if (!bytes) throw RoutineError("prekey body is not valid base64");
    const auto message = engine::olm::PreKeyMessage::parse(bytes->view());
    if (!message) throw RoutineError("invalid prekey message");
    // The result is built before the account gives up its one-time key: if
    // building it fails, the key is still there for the message to be read.
    SEXP made = R_NilValue;
    engine_step("create_inbound_session failed", [&] {
      Session::create_inbound(
          acc, identity_key, *message, [&](Session::Inbound& inbound) {
            NamedList result(frame, {"session", "plaintext"});
            // The session is moved out of inbound into the handle, so nothing after this line may
            // use inbound.session. The plaintext is a separate member and can still be read for
            // the second slot.
            result.adopt(0, make_handle(frame, std::make_unique<Session>(
                                                   std::move(inbound.session))));
            result.adopt(1, make_raw(frame, inbound.plaintext.view()));
            made = result.finish();
          });
    });
    return made;
  });
}

SEXP kqs_olm_encrypt(SEXP session, SEXP plaintext) {
  return run_routine("kqs_olm_encrypt", [&](Frame& frame) -> SEXP {
    Session& olm = fetch_handle<Session>(session);
    const engine::ByteView bytes = read_raw(plaintext);
    // The session moves on only once the result exists.
    SEXP made = R_NilValue;
    engine_step("olm encrypt failed", [&] {
      olm.encrypt(bytes, [&](engine::olm::OlmMessage& message) {
        NamedList result(frame, {"type", "body"});
        // This is the same enumeration value that parse_olm_message compares with, so the caller
        // has to keep type and body together: the body cannot be parsed for decryption without its
        // type.
        result.adopt(0, make_integer(frame, static_cast<int>(message.type)));
        // Padded here, unlike the session key texts that the Megolm routines return.
        result.adopt(
            1, make_string(frame, engine::base64_encode(message.bytes,
                                                        engine::Base64Output::Padded)));
        made = result.finish();
      });
    });
    return made;
  });
}

SEXP kqs_olm_decrypt(SEXP session, SEXP message_type, SEXP body) {
  return run_routine("kqs_olm_decrypt", [&](Frame& frame) -> SEXP {
    const std::int32_t type = read_message_type(frame, message_type, "message_type");
    const std::string_view body_text = read_text(frame, body, "body");
    Session& olm = fetch_handle<Session>(session);
    const auto bytes = engine::base64_decode_public(body_text, engine::Base64Alphabet::Standard);
    if (!bytes) throw RoutineError("olm body is not valid base64");
    // Parsing takes place before the session is involved, so an unknown type or malformed bytes
    // cannot disturb its ratchet.
    const auto message = parse_olm_message(type, bytes->view());
    if (!message) throw RoutineError("invalid olm message");
    // The message key is used up only once the result exists.
    SEXP made = R_NilValue;
    engine_step("olm decrypt failed", [&] {
      olm.decrypt(*message, [&](engine::SecretBytes& plaintext) {
        // The plaintext is copied into an R vector. The engine's SecretBytes is wiped when it is
        // released, but the copy belongs to R and is not covered by that wiping.
        made = make_raw(frame, plaintext.view());
      });
    });
    return made;
  });
}

// ---------------------------------------------------- Megolm group sessions

SEXP kqs_megolm_outbound_new() {
  return run_routine("kqs_megolm_outbound_new", [&](Frame& frame) -> SEXP {
    return make_handle(
        frame, std::make_unique<OutboundGroupSession>(OutboundGroupSession::create()));
  });
}

SEXP kqs_megolm_outbound_info(SEXP group_session) {
  return run_routine("kqs_megolm_outbound_info", [&](Frame& frame) -> SEXP {
    const auto& session = fetch_handle<OutboundGroupSession>(group_session);
    NamedList result(frame, {"session_id", "session_key", "message_index"});
    result.adopt(0, make_key_text(frame, session.session_id().view()));
    // Goes through the secret variant of the text maker, because whoever holds this key can read
    // the session's messages from the current index onward. The message_index below names that
    // position: at 3, messages 0 to 2 stay closed to a new recipient.
    result.adopt(1, make_secret_key_text(frame, session.session_key().view(),
                                         engine::Base64Output::Unpadded));
    result.adopt(2, make_index(frame, session.message_index()));
    return result.finish();
  });
}

SEXP kqs_megolm_encrypt(SEXP group_session, SEXP plaintext) {
  return run_routine("kqs_megolm_encrypt", [&](Frame& frame) -> SEXP {
    auto& session = fetch_handle<OutboundGroupSession>(group_session);
    const engine::ByteView bytes = read_raw(plaintext);
    // The ratchet moves on only once the result exists.
    SEXP made = R_NilValue;
    // make_key_text serves for the message bytes too, so the ciphertext has the same text form as
    // the public keys. If making the string throws, made is not assigned and the callback does not
    // return normally to encrypt.
    session.encrypt(
        bytes, [&](engine::Bytes& message) { made = make_key_text(frame, message); });
    return made;
  });
}

SEXP kqs_megolm_inbound_new(SEXP session_key) {
  return run_routine("kqs_megolm_inbound_new", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, session_key, "session_key");
    // Decoding and session building share one step, so bad base64 and a decoded key that the
    // engine refuses give the same message. The decoded key is local to the lambda and is wiped
    // when it ends.
    auto session = engine_step("invalid session_key base64", [&] {
      const auto key = decode_session_key(text);
      return std::make_unique<InboundGroupSession>(
          InboundGroupSession::from_session_sharing(key.view()));
    });
    return make_handle(frame, std::move(session));
  });
}

SEXP kqs_megolm_inbound_import(SEXP session_key) {
  return run_routine("kqs_megolm_inbound_import", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, session_key, "session_key");
    auto session = engine_step("invalid exported session_key base64", [&] {
      const auto key = decode_session_key(text);
      // Takes the export format, which is what kqs_megolm_inbound_export produces. The session_key
      // from kqs_megolm_outbound_info is in the sharing format and belongs in
      // kqs_megolm_inbound_new; the two are not interchangeable.
      return std::make_unique<InboundGroupSession>(
          InboundGroupSession::from_session_export(key.view()));
    });
    return make_handle(frame, std::move(session));
  });
}

SEXP kqs_megolm_inbound_export(SEXP inbound_session) {
  return run_routine("kqs_megolm_inbound_export", [&](Frame& frame) -> SEXP {
    const auto& session = fetch_handle<InboundGroupSession>(inbound_session);
    // The export starts at the index that kqs_megolm_inbound_info gives as first_known_index. With
    // 5 there, an importer can read from message 5 on but not messages 0 to 4.
    return make_secret_key_text(frame, session.export_at_first_known_index().view(),
                                engine::Base64Output::Unpadded);
  });
}

SEXP kqs_megolm_inbound_info(SEXP inbound_session) {
  return run_routine("kqs_megolm_inbound_info", [&](Frame& frame) -> SEXP {
    const auto& session = fetch_handle<InboundGroupSession>(inbound_session);
    NamedList result(frame, {"session_id", "first_known_index"});
    // Made into text the same way as in kqs_megolm_outbound_info, so ids from the sending and the
    // receiving side can be compared as strings.
    result.adopt(0, make_key_text(frame, session.session_id().view()));
    result.adopt(1, make_index(frame, session.first_known_index()));
    return result.finish();
  });
}

SEXP kqs_megolm_decrypt(SEXP inbound_session, SEXP ciphertext_b64) {
  return run_routine("kqs_megolm_decrypt", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, ciphertext_b64, "ciphertext_b64");
    auto& session = fetch_handle<InboundGroupSession>(inbound_session);
    // The message bytes are public: the fast decoder serves.
    const auto bytes = engine::base64_decode_public(text, engine::Base64Alphabet::Standard);
    // Uses the same message as the parsing step below, so the caller sees one error for text that
    // is not base64 and for bytes that are not a Megolm message. A failure in decrypt has its own
    // message.
    if (!bytes) throw RoutineError("invalid megolm ciphertext");
    const auto message = engine_step("invalid megolm ciphertext", [&] {
      return engine::megolm::parse_message(bytes->view());
    });
    const auto decrypted =
        engine_step("megolm decrypt failed", [&] { return session.decrypt(message); });
    NamedList result(frame, {"plaintext", "message_index"});
    result.adopt(0, make_raw(frame, decrypted.plaintext.view()));
    // Returned so that the caller can notice a replay: the same index turning up in a different
    // message of this session. This routine makes no such comparison itself.
    result.adopt(1, make_index(frame, decrypted.message_index));
    return result.finish();
  });
}

// ----------------------------------------------------------------- pickles

SEXP kqs_account_pickle(SEXP account, SEXP key) {
  return run_routine("kqs_account_pickle", [&](Frame& frame) -> SEXP {
    // The writer is passed as a function and runs inside pickle_object once the handle and the key
    // have been read, so no record of the account's secrets is produced for a bad key argument.
    return pickle_object<Account>(frame, account, key, kqs::pickle::write_account_record);
  });
}

SEXP kqs_account_unpickle(SEXP blob, SEXP key) {
  return run_routine("kqs_account_unpickle", [&](Frame& frame) -> SEXP {
    // The type argument, the message and the reader must all name the same kind. The type decides
    // what the new handle holds, and the reader has to match the writer used in
    // kqs_account_pickle.
    return unpickle_object<Account>(frame, blob, key, "invalid account pickle",
                                    kqs::pickle::read_account_record);
  });
}

SEXP kqs_olm_session_pickle(SEXP session, SEXP key) {
  return run_routine("kqs_olm_session_pickle", [&](Frame& frame) -> SEXP {
    return pickle_object<Session>(frame, session, key, kqs::pickle::write_olm_session_record);
  });
}

SEXP kqs_olm_session_unpickle(SEXP blob, SEXP key) {
  return run_routine("kqs_olm_session_unpickle", [&](Frame& frame) -> SEXP {
    // The message says just "session pickle" for Olm, whereas the two Megolm kinds name the group
    // session in theirs.
    return unpickle_object<Session>(frame, blob, key, "invalid session pickle",
                                    kqs::pickle::read_olm_session_record);
  });
}

SEXP kqs_megolm_outbound_pickle(SEXP group_session, SEXP key) {
  return run_routine("kqs_megolm_outbound_pickle", [&](Frame& frame) -> SEXP {
    // Outbound and inbound group sessions have separate record writers and readers, so a pickle
    // must go back through the unpickle routine of its own kind.
    return pickle_object<OutboundGroupSession>(frame, group_session, key,
                                               kqs::pickle::write_outbound_group_record);
  });
}

SEXP kqs_megolm_outbound_unpickle(SEXP blob, SEXP key) {
  return run_routine("kqs_megolm_outbound_unpickle", [&](Frame& frame) -> SEXP {
    return unpickle_object<OutboundGroupSession>(frame, blob, key, "invalid group session pickle",
                                                 kqs::pickle::read_outbound_group_record);
  });
}

SEXP kqs_megolm_inbound_pickle(SEXP inbound_session, SEXP key) {
  return run_routine("kqs_megolm_inbound_pickle", [&](Frame& frame) -> SEXP {
    // Unlike kqs_megolm_inbound_export, the result is an envelope made with the caller's pickle
    // key, and it can be opened again just with that key.
    return pickle_object<InboundGroupSession>(frame, inbound_session, key,
                                              kqs::pickle::write_inbound_group_record);
  });
}

SEXP kqs_megolm_inbound_unpickle(SEXP blob, SEXP key) {
  return run_routine("kqs_megolm_inbound_unpickle", [&](Frame& frame) -> SEXP {
    return unpickle_object<InboundGroupSession>(frame, blob, key,
                                                "invalid inbound group session pickle",
                                                kqs::pickle::read_inbound_group_record);
  });
}

// ------------------------------------------------------ initialisation

namespace {

// The cast hides the routine's real signature from the compiler, so args has to be kept equal to
// its number of SEXP parameters by hand: kqs_ed25519_verify takes three and is listed with 3. R
// checks the argument count of a .Call against this number before it calls.
#define KQS_ROUTINE(registered, routine, args) \
  { registered, reinterpret_cast<DL_FUNC>(&routine), args }

// Sorted by registration name in byte order.
const R_CallMethodDef kRoutineTable[] = {
    KQS_ROUTINE(".attachment__kqs_attachment_decrypt", kqs_attachment_decrypt, 4),
    KQS_ROUTINE(".attachment__kqs_attachment_encrypt", kqs_attachment_encrypt, 1),
    KQS_ROUTINE(".kqs_account_fallback_key", kqs_account_fallback_key, 1),
    KQS_ROUTINE(".kqs_account_generate_one_time_keys", kqs_account_generate_one_time_keys, 2),
    KQS_ROUTINE(".kqs_account_identity_keys", kqs_account_identity_keys, 1),
    KQS_ROUTINE(".kqs_account_mark_published", kqs_account_mark_published, 1),
    KQS_ROUTINE(".kqs_account_new", kqs_account_new, 0),
    KQS_ROUTINE(".kqs_account_one_time_keys", kqs_account_one_time_keys, 1),
    KQS_ROUTINE(".kqs_account_pickle", kqs_account_pickle, 2),
    KQS_ROUTINE(".kqs_account_sign", kqs_account_sign, 2),
    KQS_ROUTINE(".kqs_account_unpickle", kqs_account_unpickle, 2),
    KQS_ROUTINE(".kqs_curve25519_is_valid", kqs_curve25519_is_valid, 1),
    KQS_ROUTINE(".kqs_ed25519_verify", kqs_ed25519_verify, 3),
    KQS_ROUTINE(".kqs_megolm_decrypt", kqs_megolm_decrypt, 2),
    KQS_ROUTINE(".kqs_megolm_encrypt", kqs_megolm_encrypt, 2),
    KQS_ROUTINE(".kqs_megolm_inbound_export", kqs_megolm_inbound_export, 1),
    KQS_ROUTINE(".kqs_megolm_inbound_import", kqs_megolm_inbound_import, 1),
    KQS_ROUTINE(".kqs_megolm_inbound_info", kqs_megolm_inbound_info, 1),
    KQS_ROUTINE(".kqs_megolm_inbound_new", kqs_megolm_inbound_new, 1),
    KQS_ROUTINE(".kqs_megolm_inbound_pickle", kqs_megolm_inbound_pickle, 2),
    KQS_ROUTINE(".kqs_megolm_inbound_unpickle", kqs_megolm_inbound_unpickle, 2),
    KQS_ROUTINE(".kqs_megolm_outbound_info", kqs_megolm_outbound_info, 1),
    KQS_ROUTINE(".kqs_megolm_outbound_new", kqs_megolm_outbound_new, 0),
    KQS_ROUTINE(".kqs_megolm_outbound_pickle", kqs_megolm_outbound_pickle, 2),
    KQS_ROUTINE(".kqs_megolm_outbound_unpickle", kqs_megolm_outbound_unpickle, 2),
    KQS_ROUTINE(".kqs_olm_create_inbound", kqs_olm_create_inbound, 3),
    KQS_ROUTINE(".kqs_olm_create_outbound", kqs_olm_create_outbound, 3),
    KQS_ROUTINE(".kqs_olm_decrypt", kqs_olm_decrypt, 3),
    KQS_ROUTINE(".kqs_olm_encrypt", kqs_olm_encrypt, 2),
    KQS_ROUTINE(".kqs_olm_session_pickle", kqs_olm_session_pickle, 2),
    KQS_ROUTINE(".kqs_olm_session_unpickle", kqs_olm_session_unpickle, 2),
    KQS_ROUTINE(".sas__kqs_sas_bytes", kqs_sas_bytes, 2),
    KQS_ROUTINE(".sas__kqs_sas_commitment", kqs_sas_commitment, 2),
    KQS_ROUTINE(".sas__kqs_sas_establish", kqs_sas_establish, 2),
    KQS_ROUTINE(".sas__kqs_sas_mac", kqs_sas_mac, 3),
    KQS_ROUTINE(".sas__kqs_sas_new", kqs_sas_new, 0),
    KQS_ROUTINE(".sas__kqs_sas_public", kqs_sas_public, 1),
    KQS_ROUTINE(".sas__kqs_sas_verify_mac", kqs_sas_verify_mac, 4),
    {nullptr, nullptr, 0},
};

#undef KQS_ROUTINE

}  // namespace

// R calls this when it loads the library and finds it by name: R_init_ plus the package name with
// its dot turned into an underscore. It therefore needs C linkage and default visibility.
extern "C" attribute_visible void R_init_kq_seal(DllInfo* dll) {
  // R reads the table up to its all-null last row, so new entries must go above that row. The
  // table is static and stays valid for as long as the library is loaded.
  R_registerRoutines(dll, nullptr, kRoutineTable, nullptr, nullptr);
  // Limits lookups in this library to the registered table, so a routine missing from it cannot be
  // called from R even if its symbol is exported.
  R_useDynamicSymbols(dll, FALSE);
  // Makes .Call accept the registered symbol objects only, not routine names given as strings.
  R_forceSymbols(dll, TRUE);
  install_failure_reporter();
  make_unwind_token();
  arm_allocation_faults();
  // libsodium has to be initialised before any routine uses it, and an error here makes the load
  // itself fail. Rf_error leaves by a long jump that skips C++ destructors, so keep objects that
  // need one out of this function.
  if (!kqs::engine::initialise_crypto()) Rf_error("kq.seal: libsodium cannot be initialised");
}
