#' kq.seal: Matrix end-to-end encryption for R
#'
#' The client-side cryptography of Matrix end-to-end encryption:
#'
#' * Olm accounts ([account_new()]): identity keys, one-time and fallback
#'   keys, signing;
#' * Olm sessions ([olm_outbound_new()], [olm_inbound_new()],
#'   [olm_encrypt()], [olm_decrypt()]): one-to-one encrypted channels;
#' * Megolm group sessions ([megolm_outbound_new()],
#'   [megolm_inbound_new()]): room encryption and key sharing;
#' * SAS verification ([sas_new()], [sas_emoji()]): interactive device
#'   verification;
#' * encrypted attachments ([attachment_encrypt()]);
#' * key utilities ([ed25519_verify()], [curve25519_is_valid()]);
#' * pickles ([pickle()], [unpickle()]): every stateful object as one line
#'   of encrypted text.
#'
#' Objects are handles to native state that changes in place (an Olm
#' session advances its ratchet on every message). Secret keys never reach
#' R: they are wiped from memory when an object is garbage-collected. Store
#' objects across R sessions with [pickle()]; a handle saved with
#' [saveRDS()] comes back released.
#'
#' Errors are classed conditions ([kq_seal_errors]); secret results print
#' masked ([kq_secret()]).
#'
#' See `vignette("kq.seal")` for a walkthrough with two devices.
#'
#' @keywords internal
#' @useDynLib kq.seal, .registration = TRUE
"_PACKAGE"
