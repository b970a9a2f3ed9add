#' Olm sessions: one-to-one encrypted channels
#'
#' The device that starts a conversation calls `olm_create_outbound()` with
#' the peer's Curve25519 identity key and one of its one-time keys (or its
#' fallback key), and encrypts. Until the session has received a reply, its
#' messages are pre-key messages (`type` 0) from which the peer creates its
#' side with `olm_create_inbound()`; afterwards they are normal messages
#' (`type` 1). Every message advances the session, so keep using (and
#' re-pickling) the same session object.
#'
#' @param account The local account.
#' @param peer_curve25519 The peer's Curve25519 identity key.
#' @param peer_one_time_key One of the peer's one-time keys, or its fallback
#'   key.
#' @param body The `body` of a received message, base64.
#' @param session An Olm session.
#' @param plaintext A raw vector, or a string taken as its UTF-8 bytes.
#' @param type The `type` of a received message: 0 (pre-key) or 1 (normal).
#' @return `olm_create_outbound()`: a session. `olm_create_inbound()`: a list
#'   with `session` and `plaintext` (the first message, raw); the one-time
#'   key it used is removed from `account`. `olm_encrypt()`: a list with
#'   `type` (0 or 1) and `body` (padded base64). `olm_decrypt()`: the
#'   plaintext as a raw vector.
#' @examples
#' alice <- olm_account()
#' bob <- olm_account()
#' account_generate_one_time_keys(bob, 1)
#' bob_key <- account_one_time_keys(bob)[[1]]
#'
#' to_bob <- olm_create_outbound(alice, account_identity_keys(bob)$curve25519, bob_key)
#' first <- olm_encrypt(to_bob, "Hello Bob")
#' first$type
#'
#' from_alice <- olm_create_inbound(bob, account_identity_keys(alice)$curve25519, first$body)
#' rawToChar(from_alice$plaintext)
#'
#' reply <- olm_encrypt(from_alice$session, "Hi Alice")
#' rawToChar(olm_decrypt(to_bob, reply$type, reply$body))
#' @export
olm_create_outbound <- function(account, peer_curve25519, peer_one_time_key) {
  handle <- .Call(.kqs_olm_create_outbound, account_handle(account), peer_curve25519,
                  peer_one_time_key)
  new_object(handle, "kq_olm_session")
}

#' @rdname olm_create_outbound
#' @export
olm_create_inbound <- function(account, peer_curve25519, body) {
  result <- .Call(.kqs_olm_create_inbound, account_handle(account), peer_curve25519, body)
  result$session <- new_object(result$session, "kq_olm_session")
  result
}

olm_session_handle <- function(session) {
  handle_of(session, "kq_olm_session", "a kq.seal Olm session", "session")
}

#' @rdname olm_create_outbound
#' @export
olm_encrypt <- function(session, plaintext) {
  .Call(.kqs_olm_encrypt, olm_session_handle(session), as_bytes(plaintext))
}

#' @rdname olm_create_outbound
#' @export
olm_decrypt <- function(session, type, body) {
  .Call(.kqs_olm_decrypt, olm_session_handle(session), type, body)
}
