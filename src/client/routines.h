#ifndef KQS_CLIENT_ROUTINES_H
#define KQS_CLIENT_ROUTINES_H

// The routines of kq.seal.client.so, the package's second library: what the
// package adds beyond the main library's fixed table of 38. R calls them
// through .Call by their registered symbols only.

#include <Rinternals.h>

// Pickle keys (pickle_key.cpp)
SEXP kqc_pickle_key_new();

// Public message inspection (message_info.cpp)
SEXP kqc_megolm_message_info(SEXP ciphertext);
SEXP kqc_olm_message_info(SEXP type, SEXP body);

// Canonical and signed JSON (json.cpp)
SEXP kqc_canonical_json(SEXP x);
SEXP kqc_json_add_signature(SEXP object, SEXP entity, SEXP key_id, SEXP signature);
SEXP kqc_json_signed_text(SEXP x);
SEXP kqc_verify_json(SEXP x, SEXP entity, SEXP key_id, SEXP ed25519_key);

#endif
