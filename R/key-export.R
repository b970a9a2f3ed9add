#' Key export files
#'
#' A key export file holds Megolm sessions under a passphrase: the file that
#' Matrix clients write with "Export E2E room keys" and read with "Import".
#' `read_key_export()` reads one into a keyring, with each session's room,
#' the Curve25519 key of the device that created it, the Ed25519 key that
#' device claimed, its forwarding chain and its shared-history flag (see
#' [keyring_sessions()]); [decrypt_room_events()] then decrypts the rooms'
#' history with it. `write_key_export()` writes the sessions of a keyring
#' as such a file, which any Matrix client imports.
#'
#' The passphrase is stretched with PBKDF2-HMAC-SHA-512 for the number of
#' rounds the file names. The file's MAC is checked before anything is
#' decrypted. A file asking for more than `max_rounds` rounds is refused
#' before any work, so that a hostile file cannot keep a core busy for
#' hours; raise `max_rounds` for a file you trust that needs more.
#'
#' A session entry that breaks the format (a session key of the wrong
#' length or filed under another session id, a malformed key text) does not
#' stop the others: it is left out of the keyring and listed in the
#' keyring's `"failures"` attribute, a data frame with `room_id`,
#' `session_id` (as the file gave them), `error` (the condition class) and
#' `message`, and a warning of class `kq_seal_warning_failures` says how
#' many there were.
#'
#' Sessions are written in the export form at their first known index. A
#' session whose sender key is not known is written with an empty
#' `sender_key`; other clients may refuse such an entry.
#'
#' @param x The path of a key export file, or its text (which starts with
#'   `-----BEGIN MEGOLM SESSION DATA-----`).
#' @param passphrase The passphrase, text (used as its UTF-8 bytes).
#' @param max_rounds The most PBKDF2 rounds a file may ask for.
#' @param keyring A keyring ([megolm_keyring()], [read_key_export()],
#'   [backup_decrypt()]).
#' @param file `NULL` to return the file's text, or a path to write it to.
#' @param rounds PBKDF2 rounds: at least 100,000 is recommended; each
#'   reader pays for every round once.
#' @return `read_key_export()`: a keyring ([megolm_keyring()]) with the
#'   attribute `"failures"`. `write_key_export()`: the file's text, or with
#'   `file`, the path, invisibly.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type, length or
#' value; `kq_seal_error_passphrase` for a wrong passphrase or a file whose
#' contents were altered (the two cannot be told apart);
#' `kq_seal_error_bad_message` for text that is not a key export file, a
#' truncated file, contents that are not an array of sessions, or a file
#' asking for more rounds than `max_rounds`; `kq_seal_error_released` for a
#' keyring restored from a saved workspace. See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' keys <- megolm_keyring()
#' keyring_add(keys, megolm_inbound_new(megolm_outbound_info(room)$session_key),
#'             "!room:example.org")
#' # Few rounds keep the example quick; files for keeping use the default.
#' text <- write_key_export(keys, "a long passphrase", rounds = 1000)
#' cat(substr(text, 1, 80), "...\n")
#' again <- read_key_export(text, "a long passphrase")
#' keyring_sessions(again)[c("room_id", "session_id", "first_known_index")]
#' try(read_key_export(text, "another passphrase"))
#' @export
read_key_export <- function(x, passphrase, max_rounds = 10000000) {
  call <- current_call()
  text <- key_export_text(x, call)
  passphrase <- check_text(passphrase, call = call)
  max_rounds <- check_rounds(max_rounds, call = call)
  result <- native_call(.Call(.kqc_key_export_read$address, text, passphrase, max_rounds),
                        call = call, explain = explain_rounds("max_rounds"))
  recovered_keyring(result, call)
}

#' @rdname read_key_export
#' @export
write_key_export <- function(keyring, passphrase, file = NULL, rounds = 500000L) {
  call <- current_call()
  handle <- check_object(keyring, "kq_keyring", call = call)
  passphrase <- check_text(passphrase, call = call)
  if (!is.null(file)) file <- check_text(file, call = call)
  rounds <- check_rounds(rounds, call = call)
  text <- native_call(.Call(.kqc_key_export_write$address, handle, passphrase, rounds),
                      call = call)
  if (is.null(file)) return(text)
  writeBin(charToRaw(text), file)
  invisible(file)
}

# The text of a key export: `x` itself when it holds the header line, else
# the contents of the file it names.
key_export_text <- function(x, call) {
  what <- "the path of a key export file or its text"
  if (missing(x)) abort_argument("x", what, call = call)
  if (!is_string(x)) abort_argument("x", what, x, call)
  if (grepl("-----BEGIN MEGOLM SESSION DATA-----", x, fixed = TRUE, useBytes = TRUE)) {
    return(check_text(x, "x", call))
  }
  if (!file.exists(x) || dir.exists(x)) {
    abort_argument("x", paste0(what, " (no such file: ", x, ")"), call = call)
  }
  bytes <- readBin(x, "raw", file.info(x)$size)
  if (any(bytes == as.raw(0L)) || !validUTF8(rawToChar(bytes))) {
    kq_abort("the file is not a key export file (not text).", "kq_seal_error_bad_message",
             call = call)
  }
  text <- rawToChar(bytes)
  Encoding(text) <- "UTF-8"
  text
}

# A PBKDF2 round count: a whole number from 1 to 2^32 - 1.
check_rounds <- function(x, arg = deparse(substitute(x)), call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is.numeric(x) || is.factor(x) || length(x) != 1L || is.na(x) || x < 1 ||
      x > 4294967295 || x != trunc(x)) {
    abort_argument(arg, "a whole number from 1 to 2^32 - 1", x, call)
  }
  as.double(x)
}

# The message for a file or description asking for more rounds than allowed.
explain_rounds <- function(arg) {
  function(class, native) {
    if (!grepl("more PBKDF2 rounds than allowed", native, fixed = TRUE)) return(NULL)
    sprintf("it asks for more PBKDF2 rounds than `%s` allows; raise `%s` only for data you trust",
            arg, arg)
  }
}

# The keyring of a key export or backup, with its failures as an attribute.
recovered_keyring <- function(result, call) {
  keyring <- new_object(result$keyring, "kq_keyring")
  failures <- result$failures
  error <- vapply(failures$message, native_class, "", USE.NAMES = FALSE)
  attr(keyring, "failures") <- data.frame(
    room_id = failures$room_id, session_id = failures$session_id, error = error,
    message = failures$message, stringsAsFactors = FALSE)
  if (length(error) > 0L) {
    fn <- call_name(call)
    warning(warningCondition(
      sprintf("`%s()`: %d session(s) could not be read; see attr(x, \"failures\").", fn,
              length(error)),
      class = "kq_seal_warning_failures", call = call))
  }
  keyring
}
