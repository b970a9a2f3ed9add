#' Read the public header of a message
#'
#' Before decrypting, a client may want to know which session and position
#' a message belongs to: which of its one-time keys a pre-key message uses,
#' which Megolm index a room message has. These functions read those public
#' fields from the message text alone; they need no session, and they
#' neither decrypt nor authenticate anything, so the fields are the sender's
#' claims until the message decrypts.
#'
#' `megolm_message_info()` reads a Megolm message (the `ciphertext` of an
#' `m.megolm.v1.aes-sha2` event): its version and message index.
#'
#' `olm_message_info()` reads an Olm message (a `type` and `body` of an
#' `m.olm.v1.curve25519-aes-sha2` event, as [olm_encrypt()] returns them).
#' A pre-key message (`type` 0) names the one-time key of the receiver it
#' was made for, the sender's base key and the sender's identity key; every
#' message carries the sender's ratchet key and its index in the sender's
#' chain.
#'
#' @param ciphertext A Megolm message, base64.
#' @param type The message type: 0 (pre-key) or 1 (normal), or the whole
#'   message as [olm_encrypt()] returns it (a list of `type` and `body`).
#' @param body The message body, base64.
#' @return A named list. `megolm_message_info()`: `version` (3) and
#'   `message_index`. `olm_message_info()`: for a pre-key message
#'   `one_time_key`, `base_key`, `identity_key`, then for both types
#'   `ratchet_key` and `chain_index`. Keys are unpadded base64 texts, as
#'   the other functions give them; indexes are integers, or doubles above
#'   2^31 - 1.
#' @examples
#' room <- megolm_outbound_new()
#' megolm_encrypt(room, "first")
#' megolm_message_info(megolm_encrypt(room, "second"))
#'
#' alice <- account_new()
#' bob <- account_new()
#' account_generate_one_time_keys(bob, 1)
#' bob_key <- account_one_time_keys(bob)[[1]]
#' to_bob <- olm_outbound_new(alice, account_identity_keys(bob)$curve25519, bob_key)
#' hello <- olm_encrypt(to_bob, "Hello Bob")
#' info <- olm_message_info(hello)
#' identical(info$one_time_key, bob_key)
#' identical(info$identity_key, account_identity_keys(alice)$curve25519)
#' @export
megolm_message_info <- function(ciphertext) {
  ciphertext <- check_text(ciphertext)
  native_call(.Call(.kqc_megolm_message_info$address, ciphertext))
}

#' @rdname megolm_message_info
#' @export
olm_message_info <- function(type, body) {
  if (!missing(type) && is_olm_message(type) && missing(body)) {
    body <- check_text(type$body, "type")
    type <- check_message_type(type$type, "type")
  } else {
    type <- check_message_type(type)
    body <- check_text(body)
  }
  native_call(.Call(.kqc_olm_message_info$address, type, body))
}
