#' Megolm inbound sessions: decrypting room messages
#'
#' A device that received a room's session key (the `session_key` of
#' [megolm_outbound_info()], usually in an Olm message) makes an inbound
#' session with `megolm_inbound_new()` and decrypts the room's messages with
#' `megolm_decrypt()`, in any order and as often as needed. Keys for backup
#' or forwarding are exported with `megolm_inbound_export()` (always at the
#' first known index) and imported with `megolm_inbound_import()`; an
#' imported session's sender key is not verified by a signature.
#'
#' @param session_key A session key: the signed sharing form for
#'   `megolm_inbound_new()`, the export form for `megolm_inbound_import()`.
#'   `megolm_inbound_new()` also takes an `m.room_key` content (a list, or
#'   its JSON text, see [room_key_content()]): its key must be the key of
#'   its `session_id`, and the session then keeps the content's `room_id`,
#'   so that [megolm_decrypt_event()] refuses events of other rooms.
#' @param session An inbound group session.
#' @param ciphertext A Megolm message, base64.
#' @return `megolm_inbound_new()`, `megolm_inbound_import()`: a session.
#'   `megolm_inbound_export()`: the exported key (secret: it prints masked,
#'   see [kq_secret()]). `megolm_inbound_info()`: a list with `session_id`
#'   and `first_known_index`. `megolm_decrypt()`: a list with `plaintext`
#'   (raw) and `message_index`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length or an
#' object of another kind; `kq_seal_error_released` for a session restored
#' from a saved workspace; `kq_seal_error_key` for a malformed session key.
#' `megolm_decrypt()` raises `kq_seal_error_bad_message` for a text that is
#' not a Megolm message, `kq_seal_error_unknown_index` (fields
#' `message_index`, `first_known_index`) for a message older than the
#' session's first known index, and `kq_seal_error_authentication` for a
#' message whose MAC or signature does not verify. See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' shared <- megolm_outbound_info(room)$session_key
#' reader <- megolm_inbound_new(shared)
#' reader
#' message <- megolm_encrypt(room, "Hello, room")
#' decrypted <- megolm_decrypt(reader, message)
#' rawToChar(decrypted$plaintext)
#' backup <- megolm_inbound_import(megolm_inbound_export(reader))
#' megolm_inbound_info(backup)
#' @export
megolm_inbound_new <- function(session_key) {
  if (!missing(session_key) && (is.list(session_key) && !is.object(session_key) ||
                                is_string(session_key) && grepl("^[ \t\r\n]*\\{", session_key))) {
    return(megolm_inbound_from_room_key(session_key, current_call()))
  }
  session_key <- check_text(session_key)
  handle <- native_call(.Call(.kqs_megolm_inbound_new, session_key))
  new_object(handle, "kq_megolm_inbound")
}

#' @rdname megolm_inbound_new
#' @export
megolm_inbound_import <- function(session_key) {
  session_key <- check_text(session_key)
  handle <- native_call(.Call(.kqs_megolm_inbound_import, session_key))
  new_object(handle, "kq_megolm_inbound")
}

#' @rdname megolm_inbound_new
#' @export
megolm_inbound_export <- function(session) {
  handle <- check_object(session, "kq_megolm_inbound")
  key <- native_call(.Call(.kqs_megolm_inbound_export, handle))
  kq_secret(key)
}

#' @rdname megolm_inbound_new
#' @export
megolm_inbound_info <- function(session) {
  handle <- check_object(session, "kq_megolm_inbound")
  native_call(.Call(.kqs_megolm_inbound_info, handle))
}

#' @rdname megolm_inbound_new
#' @export
megolm_decrypt <- function(session, ciphertext) {
  handle <- check_object(session, "kq_megolm_inbound")
  ciphertext <- check_text(ciphertext)
  native_call(.Call(.kqs_megolm_decrypt, handle, ciphertext),
              explain = function(class, native) explain_megolm_failure(class, handle, ciphertext))
}

# The native library gives one message for a bad signature, a wrong MAC and a
# message older than the session's first known index. The last is told apart
# by the message's own (public) index, compared with the session's first
# known index: a message the session cannot reach is not a forgery.
explain_megolm_failure <- function(class, handle, ciphertext) {
  if (class != "kq_seal_error_authentication") return(NULL)
  header <- tryCatch(.Call(.kqc_megolm_message_info$address, ciphertext),
                     error = function(e) NULL)
  index <- header$message_index
  first <- .Call(.kqs_megolm_inbound_info, handle)$first_known_index
  if (!is.null(index) && index < first) {
    return(list(
      class = "kq_seal_error_unknown_index",
      message = sprintf(paste("message %s is older than the session's first known index %s;",
                              "a key shared earlier can decrypt it"), format(index), first),
      message_index = index, first_known_index = first))
  }
  list(class = "kq_seal_error_authentication",
       message = "the message failed its signature or MAC check", message_index = index,
       first_known_index = first)
}

#' @export
format_fields.kq_megolm_inbound <- function(x) {
  info <- .Call(.kqs_megolm_inbound_info, x$handle)
  info$room_id <- x$room_id
  field_lines(info[intersect(c("session_id", "first_known_index", "room_id"), names(info))])
}
