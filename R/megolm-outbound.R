#' Megolm outbound sessions: encrypting room messages
#'
#' A device sending into an encrypted room makes an outbound group session,
#' shares its `session_key` with every device that may read the room (over
#' Olm: [olm_encrypt()]), then encrypts each room message with
#' `megolm_encrypt()`. The key moves forward with every message: a key taken
#' at message index `n` decrypts messages `n` and later only.
#'
#' @param session An outbound group session.
#' @param plaintext A raw vector, or a string taken as its UTF-8 bytes.
#' @return `megolm_outbound_session()`: a session. `megolm_outbound_info()`:
#'   a list with `session_id`, `session_key` (secret: share it only over an
#'   encrypted channel) and `message_index`, the index of the next message.
#'   `megolm_encrypt()`: the Megolm message, unpadded base64.
#' @examples
#' room <- megolm_outbound_session()
#' room
#' info <- megolm_outbound_info(room)
#' info$message_index
#' ciphertext <- megolm_encrypt(room, "Hello, room")
#' megolm_outbound_info(room)$message_index
#' @export
megolm_outbound_session <- function() {
  new_object(.Call(.kqs_megolm_outbound_new), "kq_megolm_outbound")
}

megolm_outbound_handle <- function(session) {
  handle_of(session, "kq_megolm_outbound", "a kq.seal Megolm outbound session", "session")
}

#' @rdname megolm_outbound_session
#' @export
megolm_outbound_info <- function(session) {
  .Call(.kqs_megolm_outbound_info, megolm_outbound_handle(session))
}

#' @rdname megolm_outbound_session
#' @export
megolm_encrypt <- function(session, plaintext) {
  .Call(.kqs_megolm_encrypt, megolm_outbound_handle(session), as_bytes(plaintext))
}

#' @export
format.kq_megolm_outbound <- function(x, ...) {
  info <- released_or(.Call(.kqs_megolm_outbound_info, x$handle))
  if (is.null(info)) return("<kq.seal Megolm outbound session (released)>")
  c("<kq.seal Megolm outbound session>",
    paste0("  session_id:    ", info$session_id),
    paste0("  message_index: ", info$message_index))
}
