#' Megolm inbound sessions: decrypting room messages
#'
#' A device that received a room's session key (the `session_key` of
#' [megolm_outbound_info()], usually in an Olm message) makes an inbound
#' session with `megolm_inbound_session()` and decrypts the room's messages
#' with `megolm_decrypt()`, in any order and as often as needed. Keys for
#' backup or forwarding are exported with `megolm_export_session()` (always
#' at the first known index) and imported with `megolm_import_session()`;
#' an imported session's sender key is not verified by a signature.
#'
#' @param session_key A session key: the signed sharing form for
#'   `megolm_inbound_session()`, the export form for
#'   `megolm_import_session()`.
#' @param session An inbound group session.
#' @param ciphertext A Megolm message, base64.
#' @return `megolm_inbound_session()`, `megolm_import_session()`: a session.
#'   `megolm_export_session()`: the exported key (secret).
#'   `megolm_inbound_info()`: a list with `session_id` and
#'   `first_known_index`. `megolm_decrypt()`: a list with `plaintext` (raw)
#'   and `message_index`.
#' @examples
#' room <- megolm_outbound_session()
#' shared <- megolm_outbound_info(room)$session_key
#' reader <- megolm_inbound_session(shared)
#' reader
#' message <- megolm_encrypt(room, "Hello, room")
#' decrypted <- megolm_decrypt(reader, message)
#' rawToChar(decrypted$plaintext)
#' backup <- megolm_import_session(megolm_export_session(reader))
#' megolm_inbound_info(backup)
#' @export
megolm_inbound_session <- function(session_key) {
  new_object(.Call(.kqs_megolm_inbound_new, session_key), "kq_megolm_inbound")
}

#' @rdname megolm_inbound_session
#' @export
megolm_import_session <- function(session_key) {
  new_object(.Call(.kqs_megolm_inbound_import, session_key), "kq_megolm_inbound")
}

megolm_inbound_handle <- function(session) {
  handle_of(session, "kq_megolm_inbound", "a kq.seal Megolm inbound session", "session")
}

#' @rdname megolm_inbound_session
#' @export
megolm_export_session <- function(session) {
  .Call(.kqs_megolm_inbound_export, megolm_inbound_handle(session))
}

#' @rdname megolm_inbound_session
#' @export
megolm_inbound_info <- function(session) {
  .Call(.kqs_megolm_inbound_info, megolm_inbound_handle(session))
}

#' @rdname megolm_inbound_session
#' @export
megolm_decrypt <- function(session, ciphertext) {
  .Call(.kqs_megolm_decrypt, megolm_inbound_handle(session), ciphertext)
}

#' @export
format.kq_megolm_inbound <- function(x, ...) {
  info <- released_or(.Call(.kqs_megolm_inbound_info, x$handle))
  if (is.null(info)) return("<kq.seal Megolm inbound session (released)>")
  c("<kq.seal Megolm inbound session>",
    paste0("  session_id:        ", info$session_id),
    paste0("  first_known_index: ", info$first_known_index))
}
