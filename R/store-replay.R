#' Room events through a crypto store, with the store's replay check
#'
#' `store_decrypt_room_events()` decrypts room events as
#' [decrypt_room_events()] does, with the inbound group sessions the store
#' holds for the events' rooms, and checks every decrypted event against the
#' messages the store has seen: the first event decrypted at a (room,
#' session id, message index) is recorded with its event id and timestamp,
#' and any later event at that index with another event id or timestamp is
#' flagged `replayed`, across batches, restarts and processes. Decrypting
#' the same event again is not a replay.
#'
#' `store_mark_seen()` is that check for events decrypted one by one (for
#' example with [megolm_decrypt_event()] and a session from
#' [store_load_inbound_session()]): it records the first use of each index
#' and says which of the given events are replays. `store_seen_messages()`
#' lists what the store has seen.
#'
#' @param store A crypto store ([crypto_store()]).
#' @param events,chunk_size,... As for [decrypt_room_events()].
#' @param room_id,session_id,message_index,event_id,origin_server_ts The
#'   events' room ids, session ids, message indices, event ids and
#'   timestamps (`NA` when not known), vectors of one length.
#' @return `store_decrypt_room_events()`: the data frame of
#'   [decrypt_room_events()]. `store_mark_seen()`: a logical vector, `TRUE`
#'   for each replayed event. `store_seen_messages()`: a data frame with
#'   `room_id`, `session_id`, `message_index`, `event_id`, `origin_server_ts`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type;
#' `kq_seal_error_store` for a database failure. See [kq_seal_errors].
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE)
#' store <- crypto_store(tempfile(fileext = ".sqlite"), pickle_key())
#' room <- megolm_outbound_new()
#' store_save_inbound_session(store, megolm_inbound_new(room_key_content(room, "!r:example.org")),
#'                            "!r:example.org")
#' sent <- megolm_encrypt_event(room, "!r:example.org", "m.room.message",
#'                              list(msgtype = "m.text", body = "hi"))
#' event <- list(event_id = "$1", room_id = "!r:example.org", sender = "@a:example.org",
#'               origin_server_ts = 1700000000000, content = sent)
#' copy <- event
#' copy$event_id <- "$2"
#' store_decrypt_room_events(store, list(event))[, c("event_id", "body", "replayed")]
#' # Later, in another batch: the same message under another event id.
#' store_decrypt_room_events(store, list(copy))[, c("event_id", "body", "replayed")]
#' store_close(store)
#' @export
store_decrypt_room_events <- function(store, events, ..., chunk_size = 10000) {
  call <- current_call()
  check_store(store, call = call)
  check_dots_empty(..., call = call)
  chunk_size <- check_count(chunk_size, call = call)
  if (chunk_size < 1) abort_argument("chunk_size", "at least 1", chunk_size, call)
  columns <- room_event_columns(events, call)
  rooms <- unique(columns$room_id[nzchar(columns$room_id)])
  keyring <- read_keyring(store, rooms, call)
  decrypted <- if (parallel_plan()) {
    decrypt_in_parallel(columns, keyring$handle, chunk_size)
  } else {
    decrypt_in_sequence(columns, keyring$handle, chunk_size)
  }
  frame <- room_event_frame(columns, decrypted)
  ok <- which(is.na(frame$error))
  if (length(ok)) {
    seen <- in_transaction(store, record_seen(
      store, columns$room_id[ok], frame$session_id[ok], frame$message_index[ok],
      columns$event_id_out[ok], columns$origin_server_ts_out[ok], call), call)
    frame$replayed[ok] <- frame$replayed[ok] | seen
  }
  frame
}

#' @rdname store_decrypt_room_events
#' @export
store_mark_seen <- function(store, room_id, session_id, message_index, event_id,
                            origin_server_ts = NA) {
  call <- current_call()
  check_store(store, call = call)
  room_id <- check_texts(room_id, call = call)
  session_id <- unpadded(check_texts(session_id, call = call))
  event_id <- check_texts(event_id, call = call)
  n <- length(room_id)
  if (missing(message_index)) abort_argument("message_index", "supplied", call = call)
  if (!is.numeric(message_index) || anyNA(message_index) || any(message_index < 0)) {
    abort_argument("message_index", "a vector of non-negative numbers", message_index, call)
  }
  if (!(is.numeric(origin_server_ts) || all(is.na(origin_server_ts)))) {
    abort_argument("origin_server_ts", "a numeric vector", origin_server_ts, call)
  }
  origin_server_ts <- rep_len(as.numeric(origin_server_ts), n)
  if (length(session_id) != n || length(message_index) != n || length(event_id) != n) {
    abort_argument("session_id", "as long as `room_id`, as are `message_index` and `event_id`",
                   call = call)
  }
  in_transaction(store, record_seen(store, room_id, session_id, as.numeric(message_index),
                                    event_id, origin_server_ts, call), call)
}

# Records the first use of each (room, session, index) and returns, per
# event, whether an earlier use with another event id or timestamp exists
# (in the store or earlier in the input). Runs inside a write transaction,
# so two processes never both record a first use.
record_seen <- function(store, room_id, session_id, message_index, event_id, ts, call) {
  key <- paste(room_id, session_id, format(message_index, scientific = FALSE), sep = "\r")
  pairs <- unique(data.frame(room_id = room_id, session_id = session_id,
                             stringsAsFactors = FALSE))
  stored <- do.call(rbind, lapply(seq_len(nrow(pairs)), function(i) {
    sql_get(store, paste("SELECT room_id, session_id, message_index, event_id,",
                         "origin_server_ts FROM kq_seen_messages",
                         "WHERE room_id = ? AND session_id = ?"),
            list(pairs$room_id[[i]], pairs$session_id[[i]]), call = call)
  }))
  stored_key <- paste(stored$room_id, stored$session_id,
                      format(stored$message_index, scientific = FALSE), sep = "\r")
  first <- !duplicated(key)
  new <- first & !(key %in% stored_key)
  # The first use of every index: the stored one, else the first in input.
  known_event <- c(stored$event_id, event_id[new])
  known_ts <- c(as.numeric(stored$origin_server_ts), ts[new])
  at <- match(key, c(stored_key, key[new]))
  replayed <- event_id != known_event[at] | !same_number(ts, known_ts[at])
  sql_run_rows(store, paste(
    "INSERT INTO kq_seen_messages (room_id, session_id, message_index, event_id,",
    "origin_server_ts) VALUES (?, ?, ?, ?, ?)"),
    list(room_id[new], session_id[new], message_index[new], event_id[new], ts[new]), call)
  replayed
}

same_number <- function(a, b) (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)

#' @rdname store_decrypt_room_events
#' @export
store_seen_messages <- function(store, room_id = NULL) {
  call <- current_call()
  check_store(store, call = call)
  sql <- paste("SELECT room_id, session_id, message_index, event_id, origin_server_ts",
               "FROM kq_seen_messages")
  order <- "ORDER BY room_id, session_id, message_index"
  if (is.null(room_id)) return(sql_get(store, paste(sql, order), call = call))
  room_id <- check_text(room_id, call = call)
  sql_get(store, paste(sql, "WHERE room_id = ?", order), list(room_id), call = call)
}
