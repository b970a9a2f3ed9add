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
#' @return `megolm_outbound_new()`: a session. `megolm_outbound_info()`: a
#'   list with `session_id`, `session_key` (secret: share it only over an
#'   encrypted channel; it prints masked, see [kq_secret()]) and
#'   `message_index`, the index of the next message. `megolm_encrypt()`: the
#'   Megolm message, unpadded base64.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length or an
#' object of another kind; `kq_seal_error_released` for a session restored
#' from a saved workspace (see [pickle()]). See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' room
#' info <- megolm_outbound_info(room)
#' info$session_key
#' info$message_index
#' ciphertext <- megolm_encrypt(room, "Hello, room")
#' megolm_outbound_info(room)$message_index
#' @export
megolm_outbound_new <- function() {
  handle <- native_call(.Call(.kqs_megolm_outbound_new))
  new_object(handle, "kq_megolm_outbound")
}

#' @rdname megolm_outbound_new
#' @export
megolm_outbound_info <- function(session) {
  handle <- check_object(session, "kq_megolm_outbound")
  info <- native_call(.Call(.kqs_megolm_outbound_info, handle))
  info$session_key <- kq_secret(info$session_key)
  info
}

#' @rdname megolm_outbound_new
#' @export
megolm_encrypt <- function(session, plaintext) {
  handle <- check_object(session, "kq_megolm_outbound")
  plaintext <- check_bytes(plaintext)
  native_call(.Call(.kqs_megolm_encrypt, handle, plaintext))
}

#' @export
format_fields.kq_megolm_outbound <- function(x) {
  info <- .Call(.kqs_megolm_outbound_info, x$handle)
  field_lines(info[c("session_id", "message_index")])
}
