#' Server-side key backup
#'
#' A Matrix key backup (`m.megolm_backup.v1.curve25519-aes-sha2`) keeps each
#' Megolm session on the server, encrypted to the backup's Curve25519 public
#' key. The backup decryption key opens it.
#'
#' `backup_key()` reads the decryption key as users see it, the recovery
#' key text of twelve groups of four characters starting with `Es` (spaces
#' and line breaks anywhere; its prefix and parity are checked), or with
#' `form = "base64"` as the base64 text that secret storage holds under
#' `m.megolm_backup.v1` (see [secret_storage_decrypt()]). `backup_key_new()`
#' makes a new one. The key stays in native memory, wiped when the object
#' is freed; the object prints its public key only. `format()` gives the recovery key text,
#' because showing it to its owner (to write down) is what that text is
#' for: the result is a [kq_secret()], which prints masked but is the text
#' for `cat()`, `writeLines()` or `as.character()`. `format(key, form =
#' "base64")` gives the form that secret storage keeps (see
#' [secret_storage_encrypt()]).
#'
#' `backup_key_matches()` tells whether the key is the one of a backup
#' version, by its `auth_data`. Check it before trusting the backup.
#'
#' `backup_decrypt()` decrypts a backup (the response of
#' `GET /_matrix/client/v3/room_keys/keys`) into a keyring. A backup
#' entry's MAC covers no ciphertext (every client computes it over the
#' empty string, so it only shows that the entry was made for this key):
#' each decrypted session is checked in full, its algorithm, its session
#' key in the export form, its session id and its first index against
#' those it was filed under. An entry that fails does not stop the others:
#' it is left out, listed in the keyring's `"failures"` attribute (as for
#' [read_key_export()]: `room_id`, `session_id`, `error` and `message`), and
#' a warning of class `kq_seal_warning_failures` counts them.
#'
#' `backup_encrypt()` encrypts sessions for upload to a backup: one session
#' into one entry (`KeyBackupData`), or a whole keyring into the body of
#' `PUT /_matrix/client/v3/room_keys/keys`. Upload only to a backup whose
#' `auth_data` you trust (signed by your own devices, or whose key you hold:
#' [backup_key_matches()]).
#'
#' @param text The key: its recovery key text, or with `form = "base64"`,
#'   base64 of its 32 bytes.
#' @param key A backup key from `backup_key()` or `backup_key_new()`.
#' @param x A backup key.
#' @param auth_data The backup version's `auth_data` (a list or JSON text
#'   with `public_key`), or the whole version object that holds it.
#' @param room_keys The backup as a parsed list or JSON text: the whole
#'   backup (`{"rooms": ...}`); with `room_id`, one room's
#'   (`{"sessions": ...}`); with `room_id` and `session_id`, one entry.
#' @param session A Megolm inbound session, or a keyring to encrypt whole.
#' @param public_key The backup's public key (`auth_data$public_key`),
#'   base64, or a backup key.
#' @param room_id,session_id The room and session of `room_keys` when it is
#'   one room's or one session's part of a backup.
#' @param sender_key,signing_key,forwarding_chain,shared_history What is
#'   known of a single `session`'s origin, as for [keyring_add()]; a
#'   keyring's own are used for its sessions.
#' @param form `"recovery_key"` for the text users type, `"base64"` for the
#'   form secret storage keeps (`"="` padding optional).
#' @param is_verified Whether the devices the sessions came from are
#'   verified; the server keeps a verified entry over an unverified one.
#' @param ... Reserved; must be empty.
#' @return `backup_key()`, `backup_key_new()`: a backup key, with its
#'   `public_key` (base64) as element. `format()`: the recovery key text, a
#'   [kq_secret()]. `backup_key_matches()`: `TRUE` or `FALSE`.
#'   `backup_decrypt()`: a keyring ([megolm_keyring()]) with the attribute
#'   `"failures"`. `backup_encrypt()`: for a session, a list
#'   `first_message_index`, `forwarded_count`, `is_verified`,
#'   `session_data` (`ephemeral`, `ciphertext`, `mac`); for a keyring,
#'   `list(rooms = list(<room id> = list(sessions = list(<session id> =
#'   <entry>))))`. Send either as JSON with `jsonlite::toJSON(x, auto_unbox =
#'   TRUE)`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type, length or
#' shape; `kq_seal_error_key` for a key text with a character outside the
#' alphabet, the wrong length, prefix or parity, or a public key that is not
#' one; `kq_seal_error_released` for an object restored from a saved
#' workspace. Entries that fail in `backup_decrypt()` are not errors: their
#' classes (`kq_seal_error_authentication` for a MAC made for another key,
#' `kq_seal_error_bad_message` for data that does not decrypt or a session
#' object that breaks the format, `kq_seal_error_key` for a malformed key
#' inside it) are in the `"failures"` attribute. See [kq_seal_errors].
#' @examples
#' key <- backup_key_new()
#' key
#' auth_data <- list(public_key = key$public_key)
#' backup_key_matches(key, auth_data)
#'
#' room <- megolm_outbound_new()
#' keys <- megolm_keyring()
#' keyring_add(keys, megolm_inbound_new(megolm_outbound_info(room)$session_key),
#'             "!room:example.org")
#' uploaded <- backup_encrypt(keys, auth_data$public_key)
#' names(uploaded$rooms)
#'
#' # Later, on another device: the user types the recovery key.
#' typed <- format(key)
#' restored <- backup_decrypt(uploaded, backup_key(typed))
#' keyring_sessions(restored)[c("room_id", "first_known_index")]
#' @name key_backup
NULL

#' @rdname key_backup
#' @export
backup_key <- function(text, form = "recovery_key") {
  if (missing(text)) abort_argument("text", "supplied", call = current_call())
  text <- check_text(unsecret(text), "text")
  form <- check_choice(form, c("recovery_key", "base64"))
  handle <- native_call(.Call(.kqc_backup_key_read$address, text, as.integer(form == "base64")))
  new_backup_key(handle)
}

#' @rdname key_backup
#' @export
backup_key_new <- function() new_backup_key(native_call(.Call(.kqc_backup_key_new$address)))

new_backup_key <- function(handle) {
  object <- new_object(handle, "kq_backup_key")
  object$public_key <- .Call(.kqc_backup_key_info$address, handle)
  object
}

#' @rdname key_backup
#' @export
format.kq_backup_key <- function(x, form = "recovery_key", ...) {
  handle <- check_object(x, "kq_backup_key", "x")
  form <- check_choice(form, c("recovery_key", "base64"))
  text <- if (form == "base64") {
    native_call(.Call(.kqc_backup_key_base64$address, handle))
  } else {
    native_call(.Call(.kqc_backup_key_text$address, handle))
  }
  kq_secret(text)
}

#' @export
print.kq_backup_key <- function(x, ...) print_key_object(x)

#' @export
format_fields.kq_backup_key <- function(x) {
  field_lines(list(public_key = x$public_key, `recovery key` = "<secret: format() shows it>"))
}

# Objects whose format() is their secret text print their public fields.
print_key_object <- function(x) {
  lines <- if (is_released(x$handle)) {
    sprintf("<%s> %s", object_kind(x), released_text(x))
  } else {
    c(sprintf("<%s>", object_kind(x)), format_fields(x))
  }
  cat(lines, sep = "\n")
  invisible(x)
}

#' @rdname key_backup
#' @export
backup_key_matches <- function(key, auth_data) {
  check_object(key, "kq_backup_key")
  data <- if (missing(auth_data)) NULL else event_content_list(auth_data, "auth_data",
                                                                 current_call())
  if (is_object(data) && is_object(data$auth_data)) data <- data$auth_data
  if (!is_object(data) || !is_string(data$public_key)) {
    abort_argument("auth_data", "a backup's auth_data with a public_key", call = current_call())
  }
  same_key(key$public_key, data$public_key)
}

#' @rdname key_backup
#' @export
backup_decrypt <- function(room_keys, key, ..., room_id = NULL, session_id = NULL) {
  call <- current_call()
  check_dots_empty(..., call = call)
  handle <- check_object(key, "kq_backup_key", call = call)
  if (!is.null(room_id)) room_id <- check_text(room_id, call = call)
  if (!is.null(session_id)) session_id <- check_text(session_id, call = call)
  if (is.null(room_id) && is.null(session_id) && !missing(room_keys) &&
      (is_string(room_keys) || is.raw(room_keys))) {
    # The whole backup as text, as the server sends it: read natively.
    text <- check_text(room_keys, "room_keys", call, utf8 = FALSE)
    result <- native_call(.Call(.kqc_backup_decrypt_json$address, handle, text), call = call,
                          explain = function(class, native) {
      what <- switch(native,
        "backup JSON is not a key backup" = "a key backup (a list or JSON text with `rooms`)",
        "backup JSON is not valid UTF-8" = "valid UTF-8 text")
      if (is.null(what)) return(NULL)
      list(class = "kq_seal_error_argument", arg = "room_keys",
           message = sprintf("`room_keys` must be %s", what))
    })
    return(recovered_keyring(result, call))
  }
  rooms <- backup_rooms(room_keys, room_id, session_id, call)
  entries <- backup_entries(rooms)
  result <- native_call(.Call(.kqc_backup_decrypt$address, handle, entries$room_id,
                              entries$session_id, entries$first_message_index,
                              entries$ephemeral, entries$ciphertext, entries$mac), call = call)
  recovered_keyring(result, call)
}

# The rooms of a backup (room id -> list(sessions = ...)), from any of the
# three response shapes.
backup_rooms <- function(room_keys, room_id, session_id, call) {
  what <- "a key backup (a list or JSON text with `rooms`)"
  if (missing(room_keys)) abort_argument("room_keys", what, call = call)
  data <- if (is.character(room_keys) || is.raw(room_keys)) {
    parse_object(check_text(room_keys, "room_keys", call))
  } else if (is.list(room_keys) && !is.object(room_keys)) {
    room_keys
  }
  if (!is.null(session_id)) {
    if (is.null(room_id)) abort_argument("room_id", "given with `session_id`", call = call)
    data <- list(sessions = stats::setNames(list(data), session_id))
  }
  if (!is.null(room_id)) data <- list(rooms = stats::setNames(list(data), room_id))
  if (!is_object(data) || !is.list(data[["rooms"]]) ||
      (length(data[["rooms"]]) && !is_object(data[["rooms"]]))) {
    abort_argument("room_keys", what, room_keys, call)
  }
  data[["rooms"]]
}

# One row per entry: where it was filed, and its members as the routine
# reads them. A malformed entry gets empty texts, which the routine
# reports as malformed session data.
backup_entries <- function(rooms) {
  per_room <- lapply(names(rooms), function(room) {
    sessions <- rooms[[room]][["sessions"]]
    if (!is_object(sessions)) sessions <- list()
    list(room = rep(room, length(sessions)), ids = names(sessions), entries = unname(sessions))
  })
  entries <- unlist(lapply(per_room, `[[`, "entries"), recursive = FALSE)
  text_of <- function(name) {
    vapply(entries, function(e) {
      v <- if (is.list(e) && is.list(e[["session_data"]])) e[["session_data"]][[name]]
      if (is_string(v)) v else ""
    }, "", USE.NAMES = FALSE)
  }
  index <- vapply(entries, function(e) {
    v <- if (is.list(e)) e[["first_message_index"]]
    if (is.numeric(v) && length(v) == 1L && !is.na(v) && v >= 0 && v == trunc(v)) v else -1
  }, 0, USE.NAMES = FALSE)
  list(room_id = as.character(unlist(lapply(per_room, `[[`, "room"))),
       session_id = as.character(unlist(lapply(per_room, `[[`, "ids"))),
       first_message_index = as.double(index), ephemeral = text_of("ephemeral"),
       ciphertext = text_of("ciphertext"), mac = text_of("mac"))
}

#' @rdname key_backup
#' @export
backup_encrypt <- function(session, public_key, ..., sender_key = NULL, signing_key = NULL,
                           forwarding_chain = character(), shared_history = FALSE,
                           is_verified = FALSE) {
  call <- current_call()
  check_dots_empty(..., call = call)
  if (missing(session)) abort_argument("session", "supplied", call = call)
  if (missing(public_key)) abort_argument("public_key", "supplied", call = call)
  if (inherits(public_key, "kq_backup_key")) {
    check_object(public_key, "kq_backup_key", call = call)
    public_key <- public_key$public_key
  }
  public_key <- check_text(public_key, call = call)
  is_verified <- check_flag(is_verified, call = call)
  if (inherits(session, "kq_keyring")) {
    handle <- check_object(session, "kq_keyring", call = call)
    rows <- native_call(.Call(.kqc_backup_encrypt$address, handle, public_key), call = call)
    return(backup_body(rows, is_verified))
  }
  check_object(session, "kq_megolm_inbound", call = call)
  one <- megolm_keyring()
  keyring_add(one, session, "", sender_key, signing_key, forwarding_chain = forwarding_chain,
              shared_history = shared_history)
  rows <- native_call(.Call(.kqc_backup_encrypt$address, one$handle, public_key), call = call)
  backup_entry(rows, 1L, is_verified)
}

backup_entry <- function(rows, i, is_verified) {
  index <- rows$first_message_index[[i]]
  list(first_message_index = if (index <= .Machine$integer.max) as.integer(index) else index,
       forwarded_count = as.integer(rows$forwarded_count[[i]]), is_verified = is_verified,
       session_data = list(ephemeral = rows$ephemeral[[i]], ciphertext = rows$ciphertext[[i]],
                           mac = rows$mac[[i]]))
}

# The body of a whole-backup upload: rooms, then sessions by id.
backup_body <- function(rows, is_verified) {
  entries <- lapply(seq_along(rows$room_id), backup_entry, rows = rows, is_verified = is_verified)
  rooms <- lapply(split(seq_along(rows$room_id), factor(rows$room_id, unique(rows$room_id))),
                  function(i) list(sessions = stats::setNames(entries[i], rows$session_id[i])))
  list(rooms = if (length(rooms)) rooms else stats::setNames(list(), character()))
}
