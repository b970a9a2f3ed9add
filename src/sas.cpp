// The SAS routines: the handle with its one-shot key agreement, and the
// values derived from the shared secret.

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/results.h"
#include "binding/sas_handle.h"
#include "routines.h"

using namespace kqs::binding;

namespace {
[[noreturn]] void not_built_yet() { KQS_INTERNAL_FAILURE("this routine is not built yet"); }
}  // namespace

SEXP kqs_sas_new() {
  return run_routine("kqs_sas_new", [&](Frame&) -> SEXP { not_built_yet(); });
}

SEXP kqs_sas_public(SEXP sas) {
  return run_routine("kqs_sas_public", [&](Frame&) -> SEXP {
    sas_from_handle(sas);
    not_built_yet();
  });
}

SEXP kqs_sas_establish(SEXP sas, SEXP peer_key) {
  return run_routine("kqs_sas_establish", [&](Frame& frame) -> SEXP {
    read_text(frame, peer_key, "peer_key");
    sas_from_handle(sas);
    not_built_yet();
  });
}

SEXP kqs_sas_bytes(SEXP sas, SEXP info) {
  return run_routine("kqs_sas_bytes", [&](Frame& frame) -> SEXP {
    read_text(frame, info, "info");
    sas_from_handle(sas);
    not_built_yet();
  });
}

SEXP kqs_sas_mac(SEXP sas, SEXP input, SEXP info) {
  return run_routine("kqs_sas_mac", [&](Frame& frame) -> SEXP {
    read_text(frame, input, "input");
    read_text(frame, info, "info");
    sas_from_handle(sas);
    not_built_yet();
  });
}

SEXP kqs_sas_verify_mac(SEXP sas, SEXP input, SEXP info, SEXP mac) {
  return run_routine("kqs_sas_verify_mac", [&](Frame& frame) -> SEXP {
    read_text(frame, input, "input");
    read_text(frame, info, "info");
    read_text(frame, mac, "mac");
    sas_from_handle(sas);
    not_built_yet();
  });
}

SEXP kqs_sas_commitment(SEXP public_key, SEXP canonical_start) {
  return run_routine("kqs_sas_commitment", [&](Frame& frame) -> SEXP {
    read_text(frame, public_key, "public_key");
    read_text(frame, canonical_start, "canonical_start");
    not_built_yet();
  });
}
