/*
 * Declares the functions that R code reaches through .Call, which is why every parameter and
 * result is a SEXP. Arguments arrive by position, so the order and number of parameters are part
 * of the contract with the R side. The stateful groups follow one pattern: a routine creates an
 * object, and later calls take it as their first argument. The pickle routines come in pairs, each
 * with a key as the second argument.
 */
#ifndef KQS_ROUTINES_H
#define KQS_ROUTINES_H

// The 38 routines R calls through .Call, by their registered symbols only.

#include <Rinternals.h>

// Accounts and key utilities (lib.cpp)
SEXP kqs_account_new();
SEXP kqs_account_identity_keys(SEXP account);
SEXP kqs_account_generate_one_time_keys(SEXP account, SEXP n);
SEXP kqs_account_one_time_keys(SEXP account);
SEXP kqs_account_mark_published(SEXP account);
SEXP kqs_account_fallback_key(SEXP account);
SEXP kqs_account_sign(SEXP account, SEXP canonical_json);
SEXP kqs_curve25519_is_valid(SEXP public_key_b64);
SEXP kqs_ed25519_verify(SEXP public_key_b64, SEXP message, SEXP signature_b64);

// Olm sessions (lib.cpp)
SEXP kqs_olm_create_outbound(SEXP account, SEXP peer_curve25519, SEXP peer_otk);
SEXP kqs_olm_create_inbound(SEXP account, SEXP peer_curve25519, SEXP prekey_b64);
SEXP kqs_olm_encrypt(SEXP session, SEXP plaintext);
SEXP kqs_olm_decrypt(SEXP session, SEXP message_type, SEXP body);

// Megolm group sessions (lib.cpp)
SEXP kqs_megolm_outbound_new();
SEXP kqs_megolm_outbound_info(SEXP group_session);
SEXP kqs_megolm_encrypt(SEXP group_session, SEXP plaintext);
SEXP kqs_megolm_inbound_new(SEXP session_key);
SEXP kqs_megolm_inbound_import(SEXP session_key);
SEXP kqs_megolm_inbound_export(SEXP inbound_session);
SEXP kqs_megolm_inbound_info(SEXP inbound_session);
SEXP kqs_megolm_decrypt(SEXP inbound_session, SEXP ciphertext_b64);

// Pickles (lib.cpp)
SEXP kqs_account_pickle(SEXP account, SEXP key);
SEXP kqs_account_unpickle(SEXP blob, SEXP key);
SEXP kqs_olm_session_pickle(SEXP session, SEXP key);
SEXP kqs_olm_session_unpickle(SEXP blob, SEXP key);
SEXP kqs_megolm_outbound_pickle(SEXP group_session, SEXP key);
SEXP kqs_megolm_outbound_unpickle(SEXP blob, SEXP key);
SEXP kqs_megolm_inbound_pickle(SEXP inbound_session, SEXP key);
SEXP kqs_megolm_inbound_unpickle(SEXP blob, SEXP key);

// SAS verification (sas.cpp)
SEXP kqs_sas_new();
SEXP kqs_sas_public(SEXP sas);
// Succeeds at most once per handle, and has to succeed before kqs_sas_bytes, kqs_sas_mac and
// kqs_sas_verify_mac, which otherwise fail for want of a shared secret.
SEXP kqs_sas_establish(SEXP sas, SEXP peer_key);
SEXP kqs_sas_bytes(SEXP sas, SEXP info);
SEXP kqs_sas_mac(SEXP sas, SEXP input, SEXP info);
// Malformed MAC text gives a false result, while a handle without an agreement is an error.
SEXP kqs_sas_verify_mac(SEXP sas, SEXP input, SEXP info, SEXP mac);
// Works from its two texts alone and needs no handle.
SEXP kqs_sas_commitment(SEXP public_key, SEXP canonical_start);

// Encrypted attachments (attachment.cpp)
SEXP kqs_attachment_encrypt(SEXP data);
SEXP kqs_attachment_decrypt(SEXP data, SEXP key, SEXP iv, SEXP sha256);

#endif
