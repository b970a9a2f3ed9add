#' Olm sessions: one-to-one encrypted channels
#'
#' The device that starts a conversation calls `olm_outbound_new()` with the
#' peer's Curve25519 identity key and one of its one-time keys (or its
#' fallback key), and encrypts. Until the session has received a reply, its
#' messages are pre-key messages (`type` 0) from which the peer creates its
#' side with `olm_inbound_new()`; afterwards they are normal messages (`type`
#' 1). Every message advances the session, so keep using (and re-pickling)
#' the same session object.
#'
#' @param account The local account.
#' @param identity_key The peer's Curve25519 identity key.
#' @param one_time_key One of the peer's one-time keys, or its fallback key.
#' @param session An Olm session.
#' @param plaintext A raw vector, or a string taken as its UTF-8 bytes.
#' @param type The `type` of a received message: 0 (pre-key) or 1 (normal);
#'   or the whole message, the list that `olm_encrypt()` returns (then
#'   `body` is taken from it).
#' @param body The `body` of a received message, base64. For
#'   `olm_inbound_new()` also the whole pre-key message, the list that
#'   `olm_encrypt()` returns.
#' @return `olm_outbound_new()`: a session. `olm_inbound_new()`: a list with
#'   `session` and `plaintext` (the first message, raw); the one-time key it
#'   used is removed from `account`. `olm_encrypt()`: a list with `type` (0
#'   or 1) and `body` (padded base64). `olm_decrypt()`: the plaintext as a
#'   raw vector.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length or an
#' object of another kind; `kq_seal_error_released` for an object restored
#' from a saved workspace (see [pickle()]); `kq_seal_error_key` for a
#' malformed or unusable key text; `kq_seal_error_bad_message` for a body
#' that is not an Olm message of its type; `kq_seal_error_authentication`
#' for a message this session (or, for `olm_inbound_new()`, this account)
#' cannot open. See [kq_seal_errors].
#' @examples
#' alice <- account_new()
#' bob <- account_new()
#' account_generate_one_time_keys(bob, 1)
#' bob_key <- account_one_time_keys(bob)[[1]]
#'
#' to_bob <- olm_outbound_new(alice, account_identity_keys(bob)$curve25519, bob_key)
#' first <- olm_encrypt(to_bob, "Hello Bob")
#' first$type
#'
#' from_alice <- olm_inbound_new(bob, account_identity_keys(alice)$curve25519, first)
#' rawToChar(from_alice$plaintext)
#'
#' reply <- olm_encrypt(from_alice$session, "Hi Alice")
#' rawToChar(olm_decrypt(to_bob, reply))
#' @export
olm_outbound_new <- function(account, identity_key, one_time_key) {
  handle <- check_object(account, "kq_account")
  identity_key <- check_text(identity_key)
  one_time_key <- check_text(one_time_key)
  session <- native_call(.Call(.kqs_olm_create_outbound, handle, identity_key, one_time_key))
  new_object(session, "kq_olm_session")
}

#' @rdname olm_outbound_new
#' @export
olm_inbound_new <- function(account, identity_key, body) {
  handle <- check_object(account, "kq_account")
  identity_key <- check_text(identity_key)
  if (!missing(body) && is_olm_message(body)) {
    if (!identical(as.numeric(body$type), 0)) {
      abort_argument("body", "a pre-key message (type 0)", call = current_call())
    }
    body <- body$body
  }
  body <- check_text(body)
  result <- native_call(.Call(.kqs_olm_create_inbound, handle, identity_key, body))
  result$session <- new_object(result$session, "kq_olm_session")
  result
}

#' @rdname olm_outbound_new
#' @export
olm_encrypt <- function(session, plaintext) {
  handle <- check_object(session, "kq_olm_session")
  plaintext <- check_bytes(plaintext)
  native_call(.Call(.kqs_olm_encrypt, handle, plaintext))
}

#' @rdname olm_outbound_new
#' @export
olm_decrypt <- function(session, type, body) {
  handle <- check_object(session, "kq_olm_session")
  if (!missing(type) && is_olm_message(type) && missing(body)) {
    body <- type$body
    type <- type$type
    arg <- "type"
    type <- check_message_type(type, arg)
    body <- check_text(body, arg)
  } else {
    type <- check_message_type(type)
    body <- check_text(body)
  }
  native_call(.Call(.kqs_olm_decrypt, handle, type, body))
}

# The list olm_encrypt() returns (or the same read from an event).
is_olm_message <- function(x) {
  is.list(x) && !is.object(x) && all(c("type", "body") %in% names(x))
}
