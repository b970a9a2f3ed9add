#' Megolm keyrings: the sessions of many rooms in one object
#'
#' A keyring holds inbound group sessions by room id and session id, with
#' the sender's Curve25519 key and the Ed25519 signing key it claimed when
#' they are known. It is what [decrypt_room_events()] decrypts with: each
#' event is looked up by its room and its session id, so a session shared
#' for one room never decrypts another room's events.
#'
#' `keyring_add()` copies a session into the keyring (later use of `session`
#' does not change the copy). Of two sessions with the same id in the same
#' room, the keyring keeps the one that reaches further back (the lower
#' first known index); at the same index, the one whose signing key was
#' verified by a signature (a session made from the shared session key
#' rather than imported from an export or a backup). Two sessions with the
#' same id whose ratchets disagree cannot both be genuine: the verified one
#' is kept, else the one already stored.
#'
#' A keyring pickles as one text with [pickle()] and comes back with
#' `unpickle(text, key, "keyring")`. Everything in it, room ids and key
#' texts included, is inside the one encrypted envelope: the text shows
#' nothing but its length.
#'
#' @param keyring A keyring from `megolm_keyring()` or `unpickle()`.
#' @param session A Megolm inbound session ([megolm_inbound_new()],
#'   [megolm_inbound_import()]).
#' @param room_id The room the session was shared for.
#' @param sender_key The Curve25519 identity key of the device that sent the
#'   session, base64, or `NULL` when not known.
#' @param signing_key The Ed25519 key that device claimed, base64, or `NULL`.
#' @param ... Reserved; must be empty.
#' @param forwarding_chain For a session received forwarded
#'   (`m.forwarded_room_key`): the Curve25519 keys of the devices it passed
#'   through, oldest first, base64; the received chain with the forwarding
#'   device's key appended. Empty for a session from its creator.
#' @param shared_history `TRUE` when the creator marked the session as
#'   shareable with users invited later.
#' @return `megolm_keyring()`: an empty keyring. `keyring_add()`, invisibly,
#'   what happened: `"added"`, `"replaced"` (the new session reaches further
#'   back, or as far and is verified), `"kept"` (the stored one was kept) or
#'   `"conflict"` (the two are not one session; the verified one was kept).
#'   `keyring_sessions()`: a data frame with one row per session, ordered by
#'   room id and session id: `room_id`, `session_id`, `first_known_index`,
#'   `sender_key` (`NA` when not known), `verified`, `signing_key` (the
#'   claimed Ed25519 key, `NA` when not known), `forwarding_chain` (a list
#'   column of character vectors) and `shared_history`. Key exports and
#'   backups ([read_key_export()], [backup_decrypt()]) carry all of these.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length or an
#' object of another kind; `kq_seal_error_released` for a keyring or session
#' restored from a saved workspace; `kq_seal_error_key` for a malformed
#' `sender_key` or `signing_key`. See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' shared <- megolm_outbound_info(room)$session_key
#' keys <- megolm_keyring()
#' keyring_add(keys, megolm_inbound_new(shared), "!room:example.org")
#' # An export reaches as far back but is not verified: the first one stays.
#' exported <- megolm_inbound_import(megolm_inbound_export(megolm_inbound_new(shared)))
#' keyring_add(keys, exported, "!room:example.org")
#' keyring_sessions(keys)
#' keys
#'
#' key <- pickle_key()
#' again <- unpickle(pickle(keys, key), key, "keyring")
#' identical(keyring_sessions(again), keyring_sessions(keys))
#' @export
megolm_keyring <- function() {
  new_object(native_call(.Call(.kqc_keyring_new$address)), "kq_keyring")
}

#' @rdname megolm_keyring
#' @export
keyring_add <- function(keyring, session, room_id, sender_key = NULL, signing_key = NULL, ...,
                        forwarding_chain = character(), shared_history = FALSE) {
  call <- current_call()
  check_dots_empty(..., call = call)
  handle <- check_object(keyring, "kq_keyring", call = call)
  check_object(session, "kq_megolm_inbound", call = call)
  room_id <- check_text(room_id, call = call)
  sender_key <- if (is.null(sender_key)) "" else check_text(sender_key, call = call)
  signing_key <- if (is.null(signing_key)) "" else check_text(signing_key, call = call)
  forwarding_chain <- check_texts(forwarding_chain, call = call)
  shared_history <- check_flag(shared_history, call = call)
  # The session crosses from one native library to the other as a pickle
  # under a key made for this call alone, wiped once the keyring has it.
  key <- pickle_key()
  on.exit(.Call(.kqc_raw_wipe$address, key), add = TRUE)
  text <- pickle(session, key)
  outcome <- native_call(.Call(.kqc_keyring_add$address, handle, text, key, room_id,
                               sender_key, signing_key, forwarding_chain,
                               as.integer(shared_history)), call = call)
  invisible(outcome)
}

#' @rdname megolm_keyring
#' @export
keyring_sessions <- function(keyring) {
  handle <- check_object(keyring, "kq_keyring")
  columns <- native_call(.Call(.kqc_keyring_sessions$address, handle))
  sessions_frame(columns)
}

# A data frame of listing columns, the forwarding chains as a list column.
sessions_frame <- function(columns) {
  chains <- columns$forwarding_chain
  columns$forwarding_chain <- NULL
  frame <- as.data.frame(columns, stringsAsFactors = FALSE)
  frame$forwarding_chain <- chains
  frame[c("room_id", "session_id", "first_known_index", "sender_key", "verified",
          "signing_key", "forwarding_chain", "shared_history")]
}

#' @export
format_fields.kq_keyring <- function(x) {
  sessions <- .Call(.kqc_keyring_sessions$address, x$handle)
  field_lines(list(sessions = length(sessions$session_id),
                   rooms = length(unique(sessions$room_id))))
}

# The pickle of a keyring; with `room_ids` and `session_ids`, of those
# sessions only (ids the keyring does not hold are left out).
keyring_pickle <- function(handle, key, room_ids = NULL, session_ids = NULL) {
  if (is.null(room_ids)) {
    listing <- .Call(.kqc_keyring_sessions$address, handle)
    room_ids <- listing$room_id
    session_ids <- listing$session_id
  }
  native_call(.Call(.kqc_keyring_pickle$address, handle, key, room_ids, session_ids),
              call = user_call(sys.parent()))
}

keyring_unpickle <- function(text, key) {
  new_object(native_call(.Call(.kqc_keyring_unpickle$address, text, key),
                         call = user_call(sys.parent())), "kq_keyring")
}

check_dots_empty <- function(..., call) {
  if (...length() > 0L) {
    kq_abort(sprintf("`...` must be empty, not %d argument(s).", ...length()),
             "kq_seal_error_argument", call = call, arg = "...")
  }
}
