#' Decrypt Megolm room events in bulk
#'
#' `decrypt_room_events()` decrypts a batch of `m.room.encrypted` room events
#' with the sessions of a keyring and returns one row per event, in the
#' order of the input. An event that cannot be decrypted gets the class of
#' its failure in `error` and never stops the others. The whole batch is one
#' native call.
#'
#' Each event's session is looked up by the event's room id and the content's
#' session id. The decrypted payload must name the event's room. An event
#' whose (session id, message index) was first used by an event with another
#' event id or timestamp is flagged `replayed`: it decrypts, but it is not
#' what the sender sent at that index. The first use is the first such event
#' in input order, so feed events in the order of the room.
#'
#' @section Many cores and many machines:
#' With a [future::plan()] other than `sequential` (and the future.apply
#' package installed), the events are split into chunks by session and
#' decrypted on the plan's workers. Each worker receives only the sessions
#' its chunk needs, as a keyring pickle encrypted under a key made for this
#' call, *together with that key*: **the sessions are secrets in transit.**
#' Local workers (`plan(multisession)`, `plan(multicore)`) keep them on this
#' machine. With remote workers use the plan's SSH transport
#' (`plan(cluster, workers = c("host1", "host2"))` starts them over SSH, the
#' default of future's remote clusters) and never a plain socket across a
#' network. A chunk holds every event of its sessions, so replays are found
#' as in one sequential run and the result equals the sequential one
#' exactly. All events of one session go to one worker: an archive of a
#' single session gains nothing from more workers.
#'
#' Long runs report progress through the progressr package when it is
#' installed (wrap the call in `progressr::with_progress()` or set
#' `progressr::handlers(global = TRUE)`); progress from workers is reported
#' as well.
#'
#' @param events The events, in one of three forms: a list of parsed events
#'   (each a list with `content`, `room_id`, `event_id`, `sender`,
#'   `origin_server_ts`); a data frame with those columns, `content` a list
#'   column of parsed contents or a character column of JSON texts; or JSON
#'   text of an array of events.
#' @param keyring A keyring ([megolm_keyring()]) with the rooms' sessions.
#' @param ... Reserved; must be empty.
#' @param chunk_size Events per native call when progress is reported, and
#'   the smallest chunk sent to a worker.
#' @return A data frame with one row per event, in input order: `event_id`,
#'   `room_id`, `sender`, `origin_server_ts`, `session_id` (as written in the
#'   content), `message_index`, `type` and `content` (JSON text) of the
#'   decrypted payload, `body` (the content's text body, UTF-8; `NA` when
#'   there is none, or when it holds a NUL, which R strings cannot: the
#'   content keeps it escaped), `error` (`NA`, or the condition class of the failure) and
#'   `replayed`. The classes in `error` are `kq_seal_error_unknown_session`
#'   (no session with that id for that room in the keyring),
#'   `kq_seal_error_unknown_index` (a message before the session's first
#'   known index), `kq_seal_error_authentication` (the signature or MAC does
#'   not verify), `kq_seal_error_bad_message` (not a Megolm message),
#'   `kq_seal_error_not_megolm` (another algorithm), `kq_seal_error_bad_content`
#'   (content that is not JSON or lacks a well-formed member),
#'   `kq_seal_error_room_mismatch` (the payload names another room) and
#'   `kq_seal_error_bad_payload` (the decrypted payload is not a well-formed
#'   event).
#' @section Errors:
#' `kq_seal_error_argument` for events in none of the three forms, or a
#' keyring that is not one; `kq_seal_error_released` for a keyring restored
#' from a saved workspace. See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' keys <- megolm_keyring()
#' keyring_add(keys, megolm_inbound_new(megolm_outbound_info(room)$session_key),
#'             "!room:example.org")
#' seal <- function(text) {
#'   payload <- jsonlite::toJSON(list(type = "m.room.message", room_id = "!room:example.org",
#'     content = list(msgtype = "m.text", body = text)), auto_unbox = TRUE)
#'   list(algorithm = "m.megolm.v1.aes-sha2", sender_key = "",
#'        session_id = megolm_outbound_info(room)$session_id,
#'        ciphertext = megolm_encrypt(room, payload))
#' }
#' events <- lapply(1:3, function(i) {
#'   list(event_id = paste0("$event", i), room_id = "!room:example.org",
#'        sender = "@alice:example.org", origin_server_ts = 1700000000000 + i,
#'        content = seal(paste("message", i)))
#' })
#' decrypted <- decrypt_room_events(events, keys)
#' decrypted[, c("event_id", "message_index", "body", "error", "replayed")]
#' @export
decrypt_room_events <- function(events, keyring, ..., chunk_size = 10000) {
  call <- current_call()
  check_dots_empty(..., call = call)
  handle <- check_object(keyring, "kq_keyring", call = call)
  chunk_size <- check_count(chunk_size, call = call)
  if (chunk_size < 1) abort_argument("chunk_size", "at least 1", chunk_size, call)
  columns <- room_event_columns(events, call)
  decrypted <- if (parallel_plan()) {
    decrypt_in_parallel(columns, handle, chunk_size)
  } else {
    decrypt_in_sequence(columns, handle, chunk_size)
  }
  room_event_frame(columns, decrypted)
}

# The result columns of the native call, for the rows of `columns`.
decrypt_columns <- function(handle, columns, rows = NULL, keep_replays = 0L) {
  if (!is.null(rows)) columns <- lapply(columns, `[`, rows)
  .Call(.kqc_room_events_decrypt$address, handle, columns$content, columns$room_id,
        columns$event_id, columns$origin_server_ts, keep_replays)
}

# One native call for the batch; in chunks, with progress, when it is long.
# Chunks share one record of used indices through a private copy of the
# keyring, so replays are found across them.
decrypt_in_sequence <- function(columns, handle, chunk_size) {
  n <- length(columns$content)
  if (n <= chunk_size || !requireNamespace("progressr", quietly = TRUE)) {
    return(decrypt_columns(handle, columns))
  }
  work <- keyring_copy(handle)
  progress <- progressr::progressor(steps = n)
  starts <- seq(1, n, by = chunk_size)
  parts <- lapply(starts, function(start) {
    rows <- seq.int(start, min(n, start + chunk_size - 1))
    part <- decrypt_columns(work, columns, rows, keep_replays = 1L)
    progress(amount = length(rows))
    part
  })
  bind_columns(parts)
}

# A copy of a keyring with a record of its own, made through a pickle
# under a key that exists for this call only.
keyring_copy <- function(handle) {
  key <- pickle_key()
  on.exit(.Call(.kqc_raw_wipe$address, key), add = TRUE)
  listing <- .Call(.kqc_keyring_sessions$address, handle)
  text <- .Call(.kqc_keyring_pickle$address, handle, key, listing$room_id, listing$session_id)
  .Call(.kqc_keyring_unpickle$address, text, key)
}

bind_columns <- function(parts) {
  out <- lapply(names(parts[[1]]), function(name) {
    unlist(lapply(parts, `[[`, name), use.names = FALSE)
  })
  names(out) <- names(parts[[1]])
  out
}

# The data frame returned to the user.
room_event_frame <- function(columns, decrypted) {
  error <- decrypted$error
  error[!is.na(error)] <- paste0("kq_seal_error_", error[!is.na(error)])
  data.frame(event_id = columns$event_id_out, room_id = columns$room_id_out,
             sender = columns$sender, origin_server_ts = columns$origin_server_ts_out,
             session_id = decrypted$session_id, message_index = decrypted$message_index,
             type = decrypted$type, content = decrypted$content, body = decrypted$body,
             error = error, replayed = decrypted$replayed, stringsAsFactors = FALSE)
}
