#' Decrypt a room archive chunk by chunk
#'
#' `decrypt_room_archive()` decrypts archives too large for memory: it reads
#' files of newline-delimited JSON events (one event per line, as exported
#' by many Matrix tools), `chunk_size` lines at a time, decrypts each chunk
#' like [decrypt_room_events()], and hands the chunk's data frame to
#' `callback` and/or appends it to the CSV file `csv`. Only one chunk is in
#' memory at a time; beyond it, the run keeps a record of the message
#' indices already used (24 bytes per decrypted event), so that replays are
#' found across chunks and files. Empty lines are skipped.
#'
#' The archive is decrypted in one process, in file order. With a future
#' plan other than `sequential`, each chunk is decrypted on the plan's
#' workers as in [decrypt_room_events()] (the sessions are then secrets in
#' transit: see there); replays are then found within chunks only.
#'
#' @param files Paths of newline-delimited JSON files, read in this order.
#' @param keyring A keyring ([megolm_keyring()]).
#' @param callback `NULL` or a function called as `callback(chunk, index)`
#'   with each decrypted chunk (a data frame as from [decrypt_room_events()])
#'   and its number.
#' @param csv `NULL` or the path of a CSV file to write the decrypted rows
#'   to (replaced if it exists; the header is written once).
#' @param chunk_size Lines per chunk.
#' @return Invisibly, the number of events read.
#' @section Errors:
#' `kq_seal_error_argument` for arguments of the wrong type, no `callback`
#' and no `csv`, or a line that is not JSON of an event; errors of
#' `callback` are not caught. See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' keys <- megolm_keyring()
#' keyring_add(keys, megolm_inbound_new(megolm_outbound_info(room)$session_key),
#'             "!room:example.org")
#' line <- function(i) {
#'   payload <- jsonlite::toJSON(list(type = "m.room.message", room_id = "!room:example.org",
#'     content = list(msgtype = "m.text", body = paste("message", i))), auto_unbox = TRUE)
#'   jsonlite::toJSON(list(event_id = paste0("$e", i), room_id = "!room:example.org",
#'     sender = "@alice:example.org", origin_server_ts = 1700000000000 + i,
#'     content = list(algorithm = "m.megolm.v1.aes-sha2", sender_key = "",
#'       session_id = megolm_outbound_info(room)$session_id,
#'       ciphertext = megolm_encrypt(room, payload))), auto_unbox = TRUE, digits = NA)
#' }
#' path <- tempfile(fileext = ".ndjson")
#' writeLines(vapply(1:5, line, ""), path)
#' out <- tempfile(fileext = ".csv")
#' decrypt_room_archive(path, keys, csv = out, chunk_size = 2)
#' read.csv(out)[, c("event_id", "body")]
#' @export
decrypt_room_archive <- function(files, keyring, callback = NULL, csv = NULL,
                                 chunk_size = 10000) {
  call <- current_call()
  if (missing(files)) abort_argument("files", "supplied", call = call)
  handle <- check_object(keyring, "kq_keyring", call = call)
  if (!is.character(files) || !length(files) || anyNA(files)) {
    abort_argument("files", "paths of files", files, call)
  }
  if (!is.null(callback) && !is.function(callback)) {
    abort_argument("callback", "NULL or a function", callback, call)
  }
  if (!is.null(csv)) csv <- check_text(csv, call = call)
  if (is.null(callback) && is.null(csv)) abort_argument("callback", "given, or `csv`", call = call)
  chunk_size <- check_count(chunk_size, call = call)
  if (chunk_size < 1) abort_argument("chunk_size", "at least 1", chunk_size, call)
  # A private copy, so that the record of used indices spans the whole run.
  work <- keyring_copy(handle)
  state <- new.env()
  state$chunks <- 0L
  state$events <- 0L
  emit <- function(lines) {
    columns <- room_event_columns(paste0("[", paste(lines, collapse = ","), "]"), call)
    decrypted <- if (parallel_plan()) {
      decrypt_in_parallel(columns, work, chunk_size)
    } else {
      decrypt_columns(work, columns, keep_replays = 1L)
    }
    frame <- room_event_frame(columns, decrypted)
    state$chunks <- state$chunks + 1L
    state$events <- state$events + nrow(frame)
    if (!is.null(csv)) {
      utils::write.table(frame, csv, sep = ",", row.names = FALSE, qmethod = "double",
                         fileEncoding = "UTF-8", append = state$chunks > 1L,
                         col.names = state$chunks == 1L)
    }
    if (!is.null(callback)) callback(frame, state$chunks)
  }
  for (file in files) read_line_chunks(file, chunk_size, emit)
  invisible(state$events)
}

# Calls `emit` with each run of up to `size` non-empty lines of `file`.
read_line_chunks <- function(file, size, emit) {
  connection <- file(file, open = "r", encoding = "UTF-8")
  on.exit(close(connection))
  repeat {
    lines <- readLines(connection, n = size, warn = FALSE)
    if (!length(lines)) break
    lines <- lines[nzchar(trimws(lines))]
    if (length(lines)) emit(lines)
  }
}
