// Public message inspection: the header fields of Megolm and Olm messages,
// read without a session. Nothing is verified or decrypted; the texts are
// decoded and parsed by the same rules as the decrypting routines use, so a
// message that is refused here would be refused there too.

#include <cstdint>
#include <string_view>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/key_texts.h"
#include "binding/results.h"
#include "client/routines.h"
#include "engine/encoding/base64.h"
#include "engine/error.h"
#include "engine/megolm/message.h"
#include "engine/olm/message_header.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace olm = kqs::engine::olm;

namespace {

// Message texts are public: the fast decoder serves.
engine::SecretBytes decode_message_text(std::string_view text, const char* message) {
  auto bytes = engine::base64_decode_public(text, engine::Base64Alphabet::Standard);
  // The caller supplies the sentence, so a Megolm text and an Olm body that fail to decode are
  // told apart.
  if (!bytes) throw RoutineError(message);
  // Moved out of the local optional, since returning `*bytes` plainly would ask for a copy.
  return std::move(*bytes);
}

// The view owns nothing. Both routines therefore keep the decoded bytes in a named local that
// lives until the result is built.
engine::ByteView view_of(const engine::SecretBytes& bytes) {
  return engine::ByteView(bytes.data(), bytes.size());
}

}  // namespace

SEXP kqc_megolm_message_info(SEXP ciphertext) {
  return run_routine("kqc_megolm_message_info", [&](Frame& frame) -> SEXP {
    const std::string_view text = read_text(frame, ciphertext, "ciphertext");
    const engine::SecretBytes bytes =
        decode_message_text(text, "megolm ciphertext is not valid base64");
    engine::megolm::MegolmMessage message;
    try {
      message = engine::megolm::parse_message(view_of(bytes));
    } catch (const engine::Error& e) {
      // The parser reports failure by throwing. Only an unsupported version keeps a sentence of
      // its own; the other engine errors become one general refusal.
      if (e.code() == engine::ErrorCode::UnsupportedVersion) {
        throw RoutineError("unsupported megolm message version");
      }
      throw RoutineError("invalid megolm ciphertext");
    }
    NamedList result(frame, {"version", "message_index"});
    // The version is the first byte of the message, taken from the decoded bytes and only after
    // the parser has accepted them.
    result.adopt(0, make_integer(frame, bytes.data()[0]));
    result.adopt(1, make_index(frame, message.index));
    return result.finish();
  });
}

SEXP kqc_olm_message_info(SEXP type, SEXP body) {
  return run_routine("kqc_olm_message_info", [&](Frame& frame) -> SEXP {
    const std::int32_t message_type = read_message_type(frame, type, "type");
    const std::string_view text = read_text(frame, body, "body");
    // The number is compared with both known types before the body is decoded, so an unknown type
    // is reported even when the body is malformed too.
    const bool pre_key = message_type == static_cast<std::int32_t>(olm::MessageType::PreKey);
    if (!pre_key && message_type != static_cast<std::int32_t>(olm::MessageType::Normal)) {
      throw RoutineError("unknown olm message type");
    }
    const engine::SecretBytes bytes = decode_message_text(text, "olm body is not valid base64");
    const auto header = olm::read_message_header(
        pre_key ? olm::MessageType::PreKey : olm::MessageType::Normal, view_of(bytes));
    // Unlike the Megolm parser, this reader signals refusal through an empty result, so there is
    // no exception to translate.
    if (!header) throw RoutineError("invalid olm message");
    // Real chains never come near 2^53 messages; only a forged header does.
    if (header->chain_index > kMaxExactDouble) {
      throw RoutineError("olm chain index too large for an R number");
    }
    // A normal message carries no session keys, so it has to return here, before they are
    // dereferenced below.
    if (!pre_key) {
      NamedList result(frame, {"ratchet_key", "chain_index"});
      result.adopt(0, make_key_text(frame, header->ratchet_key.view()));
      result.adopt(1, make_index(frame, header->chain_index));
      return result.finish();
    }
    const olm::SessionKeys& keys = *header->session_keys;
    // The positions differ from the normal form: ratchet_key is 0 there but 3 here, behind the
    // three session keys.
    NamedList result(frame,
                     {"one_time_key", "base_key", "identity_key", "ratchet_key", "chain_index"});
    result.adopt(0, make_key_text(frame, keys.one_time_key.view()));
    result.adopt(1, make_key_text(frame, keys.base_key.view()));
    result.adopt(2, make_key_text(frame, keys.identity_key.view()));
    result.adopt(3, make_key_text(frame, header->ratchet_key.view()));
    result.adopt(4, make_index(frame, header->chain_index));
    return result.finish();
  });
}
