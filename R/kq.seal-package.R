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
#' * pickles ([pickle()], [unpickle()], [pickle_key()]): every stateful
#'   object as one line of encrypted text;
#' * message headers ([megolm_message_info()], [olm_message_info()]): the
#'   public fields of a message, read without a session.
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
#' @useDynLib kq.seal.client, .registration = TRUE
#' @importFrom jsonlite fromJSON
"_PACKAGE"

# The routines of the second library, kq.seal.client.so, are called through
# the registered address of their symbol (`.Call(.kqc_name$address, ...)`):
# R CMD check compares the library of a native symbol object with the
# package's first library only, and reports the second one's as calls into
# another package. The address is the same registered routine; R still
# checks the number of arguments against the table.
