// Canonical and signed JSON. A signature is made by the account that owns
// the key, through the main library: here the object is brought into
// canonical form, its signed text is cut out, and a finished signature is
// set into it. Checking a signature needs only the public key and is done
// here whole.

#include <optional>
#include <string>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/results.h"
#include "client/json_value.h"
#include "client/routines.h"
#include "engine/encoding/key_text.h"
#include "engine/matrix/json_error.h"
#include "engine/matrix/signed_json.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace matrix = kqs::engine::matrix;

namespace {

// The engine's JSON refusals keep their own sentence as the R message.
template <class Body>
auto json_step(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const matrix::JsonError& e) {
    throw RoutineError(e.what());
  }
}

matrix::CanonicalObject object_of(Frame& frame, SEXP x) {
  const std::string text = kqs::client::canonical_json_of(frame, x);
  return json_step([&] { return matrix::CanonicalObject::parse(text); });
}

}  // namespace

SEXP kqc_canonical_json(SEXP x) {
  return run_routine("kqc_canonical_json", [&](Frame& frame) -> SEXP {
    return make_string(frame, kqs::client::canonical_json_of(frame, x));
  });
}

SEXP kqc_json_signed_text(SEXP x) {
  return run_routine("kqc_json_signed_text", [&](Frame& frame) -> SEXP {
    const matrix::CanonicalObject object = object_of(frame, x);
    NamedList result(frame, {"object", "signed"});
    result.adopt(0, make_string(frame, object.text()));
    result.adopt(1, make_string(frame, matrix::signed_text(object)));
    return result.finish();
  });
}

SEXP kqc_json_add_signature(SEXP object, SEXP entity, SEXP key_id, SEXP signature) {
  return run_routine("kqc_json_add_signature", [&](Frame& frame) -> SEXP {
    const std::string_view entity_text = read_text(frame, entity, "entity");
    const std::string_view key_id_text = read_text(frame, key_id, "key_id");
    const std::string_view signature_text = read_text(frame, signature, "signature");
    const matrix::CanonicalObject parsed = object_of(frame, object);
    const auto parsed_signature = engine::parse_ed25519_signature_text(signature_text);
    if (!parsed_signature) throw RoutineError("invalid ed25519 signature (base64 / length)");
    return make_string(frame, json_step([&] {
                         return matrix::with_signature(parsed, entity_text, key_id_text,
                                                       *parsed_signature);
                       }));
  });
}

SEXP kqc_verify_json(SEXP x, SEXP entity, SEXP key_id, SEXP ed25519_key) {
  return run_routine("kqc_verify_json", [&](Frame& frame) -> SEXP {
    const std::string_view entity_text = read_text(frame, entity, "entity");
    const std::string_view key_id_text = read_text(frame, key_id, "key_id");
    const std::string_view key_text = read_text(frame, ed25519_key, "ed25519_key");
    const auto key = engine::decode_ed25519_key_text(key_text);
    if (!key || !engine::ed25519_point_decodes(*key)) {
      throw RoutineError("invalid ed25519 public key (base64)");
    }
    const std::string text = kqs::client::canonical_json_of(frame, x);
    return make_logical(frame, json_step([&] {
                          return matrix::verify_json(text, entity_text, key_id_text, *key);
                        }));
  });
}
