// What the handling of Olm to-device events needs from native code: the
// public keys a session was set up with (to match a pre-key message to the
// session it created), a member of a JSON object as canonical text, and the
// check of a signed JSON object's signature.

#include <optional>
#include <string>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/key_texts.h"
#include "binding/results.h"
#include "client/routines.h"
#include "engine/encoding/key_text.h"
#include "engine/error.h"
#include "engine/matrix/canonical_json.h"
#include "engine/matrix/json_error.h"
#include "engine/matrix/signed_json.h"
#include "engine/olm/session.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace matrix = kqs::engine::matrix;

namespace {

// JSON texts here come from events: a refusal is the event's fault.
[[noreturn]] void refuse_json_text() { throw RoutineError("event JSON is malformed"); }

}  // namespace

SEXP kqc_olm_session_keys(SEXP session) {
  return run_routine("kqc_olm_session_keys", [&](Frame& frame) -> SEXP {
    const auto& keys = fetch_handle<engine::olm::Session>(session).session_keys();
    NamedList result(frame, {"identity_key", "base_key", "one_time_key"});
    result.adopt(0, make_key_text(frame, keys.identity_key.view()));
    result.adopt(1, make_key_text(frame, keys.base_key.view()));
    result.adopt(2, make_key_text(frame, keys.one_time_key.view()));
    return result.finish();
  });
}

SEXP kqc_json_member(SEXP text, SEXP name) {
  return run_routine("kqc_json_member", [&](Frame& frame) -> SEXP {
    const std::string_view json = read_text(frame, text, "text");
    const std::string_view member = read_text(frame, name, "name");
    std::optional<matrix::CanonicalObject> object;
    try {
      object = matrix::CanonicalObject::parse(json);
    } catch (const matrix::JsonError&) {
      refuse_json_text();
    }
    const matrix::CanonicalObject::Member* found = object->find(member);
    if (found == nullptr) return R_NilValue;
    return make_string(frame, object->value(*found));
  });
}

