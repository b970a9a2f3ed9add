// The attachment routines: AES-256-CTR file encryption with a fresh key and
// IV, and hash-checked decryption.

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/results.h"
#include "routines.h"

using namespace kqs::binding;

namespace {
[[noreturn]] void not_built_yet() { KQS_INTERNAL_FAILURE("this routine is not built yet"); }
}  // namespace

SEXP kqs_attachment_encrypt(SEXP data) {
  return run_routine("kqs_attachment_encrypt", [&](Frame&) -> SEXP {
    read_raw(data);
    not_built_yet();
  });
}

SEXP kqs_attachment_decrypt(SEXP data, SEXP key, SEXP iv, SEXP sha256) {
  return run_routine("kqs_attachment_decrypt", [&](Frame& frame) -> SEXP {
    read_text(frame, key, "key");
    read_text(frame, iv, "iv");
    read_text(frame, sha256, "sha256");
    read_raw(data);
    not_built_yet();
  });
}
