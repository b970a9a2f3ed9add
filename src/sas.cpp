// The SAS routines: the handle with its one-shot key agreement, and the
// values derived from the shared secret.

#include <memory>
#include <optional>

#include "binding/args.h"
#include "binding/engine_step.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/key_texts.h"
#include "binding/results.h"
#include "binding/sas_handle.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/key_text.h"
#include "engine/sas/derivations.h"
#include "engine/sas/state.h"
#include "routines.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
using engine::sas::SasAgreement;
using engine::sas::SasState;

namespace {

// The agreement a derivation needs; Fresh and Spent handles have none.
const SasAgreement& require_agreement(const SasState& state) {
  // The result refers to the agreement held by the handle's state, so callers use it only within
  // the same routine call.
  const SasAgreement* agreement = state.established();
  if (agreement == nullptr) throw RoutineError("SAS shared secret is not established");
  return *agreement;
}

}  // namespace

// Each handle gets a newly created state of its own, whose ownership passes to make_handle.
SEXP kqs_sas_new() {
  return run_routine("kqs_sas_new", [&](Frame& frame) -> SEXP {
    return make_handle(frame, std::make_unique<SasState>(SasState::create()));
  });
}

SEXP kqs_sas_public(SEXP sas) {
  return run_routine("kqs_sas_public", [&](Frame& frame) -> SEXP {
    // No check on the handle's stage is made here, so the public key can be asked for before or
    // after the agreement.
    const SasState& state = sas_from_handle(sas);
    return make_key_text(frame, state.our_public_key.view());
  });
}

SEXP kqs_sas_establish(SEXP sas, SEXP peer_key) {
  return run_routine("kqs_sas_establish", [&](Frame& frame) -> SEXP {
    const std::string_view peer_text = read_text(frame, peer_key, "peer_key");
    SasState& state = sas_from_handle(sas);
    const auto peer = engine::parse_curve25519_key_text(peer_text);
    // Thrown before the key pair is taken, so a malformed peer key does not use up the handle and
    // the caller may try again with another.
    if (!peer) throw RoutineError("invalid SAS peer public key");
    // From here on the handle no longer holds the key pair, whatever the
    // agreement gives: a handle agrees at most once.
    std::optional<engine::sas::SasKeyPair> pair = state.take_ephemeral();
    // A second call on the same handle ends here, ahead of the assignment to `agreement` below.
    if (!pair) throw RoutineError("SAS ephemeral key already consumed");
    // If agree() fails, nothing is assigned and the pair is already gone. The handle is then left
    // without pair or agreement: derivations fail in require_agreement, and another attempt fails
    // at the check above.
    state.agreement = engine_step("non-contributory SAS peer public key", [&] {
      return engine::sas::agree(std::move(*pair), *peer);
    });
    return R_NilValue;
  });
}

SEXP kqs_sas_bytes(SEXP sas, SEXP info) {
  return run_routine("kqs_sas_bytes", [&](Frame& frame) -> SEXP {
    const std::string_view info_text = read_text(frame, info, "info");
    // The text is read before the handle is looked at, so a problem with `info` is reported ahead
    // of a missing agreement. The two MAC routines keep the same order.
    const SasAgreement& agreement = require_agreement(sas_from_handle(sas));
    const auto bytes = engine::sas::sas_bytes(agreement, engine::ByteView(info_text));
    return make_raw(frame, bytes.view());
  });
}

SEXP kqs_sas_mac(SEXP sas, SEXP input, SEXP info) {
  return run_routine("kqs_sas_mac", [&](Frame& frame) -> SEXP {
    const std::string_view input_text = read_text(frame, input, "input");
    const std::string_view info_text = read_text(frame, info, "info");
    const SasAgreement& agreement = require_agreement(sas_from_handle(sas));
    // Input goes before info. Both are ByteViews, so swapping them would still compile but would
    // authenticate something else.
    const auto mac = engine::sas::sas_mac(agreement, engine::ByteView(input_text),
                                          engine::ByteView(info_text));
    return make_key_text(frame, mac.view());
  });
}

SEXP kqs_sas_verify_mac(SEXP sas, SEXP input, SEXP info, SEXP mac) {
  return run_routine("kqs_sas_verify_mac", [&](Frame& frame) -> SEXP {
    const std::string_view input_text = read_text(frame, input, "input");
    const std::string_view info_text = read_text(frame, info, "info");
    const std::string_view mac_text = read_text(frame, mac, "mac");
    const SasAgreement& agreement = require_agreement(sas_from_handle(sas));
    // A MAC text that does not decode to 32 bytes is a mismatch, not an error.
    const auto tag = engine::base64_decode(mac_text, engine::Base64Alphabet::Standard);
    // The order of the tests matters: sas_mac_matches gets a bare pointer without a length, so the
    // text must have decoded, and to exactly kSasMacSize bytes, before data() is handed over.
    const bool matches =
        tag && tag->size() == engine::sas::kSasMacSize &&
        engine::sas::sas_mac_matches(agreement, engine::ByteView(input_text),
                                     engine::ByteView(info_text), tag->data());
    return make_logical(frame, matches);
  });
}

SEXP kqs_sas_commitment(SEXP public_key, SEXP canonical_start) {
  return run_routine("kqs_sas_commitment", [&](Frame& frame) -> SEXP {
    const std::string_view key_text = read_text(frame, public_key, "public_key");
    const std::string_view start_text =
        read_text(frame, canonical_start, "canonical_start");
    // The key is only validated; the commitment hashes its text as given.
    if (!engine::parse_curve25519_key_text(key_text)) {
      throw RoutineError("invalid SAS public key");
    }
    // Key text first, then start text; both have the same type, so a swap would compile and give a
    // different digest.
    const auto digest = engine::sas::sas_commitment(key_text, start_text);
    return make_key_text(frame, digest.view());
  });
}
