#' Megolm sessions in a crypto store
#'
#' Inbound group sessions are kept by room id and session id, with the
#' sender's Curve25519 key when it is known; of two copies of one session
#' the store keeps the better one by the rule of [keyring_add()] (the lower
#' first known index; at the same index, the verified one).
#' `store_save_inbound_session()` saves one session, `store_import_keys()`
#' every session of a keyring (for example one read from a key export or a
#' backup) in one transaction, and `store_keyring()` loads the sessions of
#' some rooms (or all) into a keyring for [decrypt_room_events()] (or use
#' [store_decrypt_room_events()], which adds the store's replay check).
#' `store_load_inbound_session()` loads one session, for
#' [megolm_decrypt_event()].
#'
#' The outbound group session of each room (the one this device sends with)
#' is kept by room id: `store_save_outbound_session()` saves it (a new
#' session for the room replaces the old one), `store_load_outbound_session()`
#' loads it. An older copy of the stored session (a lower message index) is
#' refused: saving it would make the next messages reuse indices already
#' sent. [store_megolm_encrypt_event()] encrypts and saves in one step.
#'
#' @param store A crypto store ([crypto_store()]).
#' @param session A Megolm inbound session (for the inbound functions) or
#'   outbound session.
#' @param keyring A keyring ([megolm_keyring()]).
#' @param room_id A room id; for `store_keyring()` and the listings, `NULL`
#'   for every room or a character vector of rooms.
#' @param session_id A session id.
#' @param sender_key,signing_key As for [keyring_add()].
#' @return `store_save_inbound_session()`: what happened, invisibly, as
#'   [keyring_add()] says it. `store_import_keys()`: a data frame with
#'   `room_id`, `session_id` and `outcome` per session of the keyring.
#'   `store_keyring()`: a keyring. `store_load_inbound_session()`,
#'   `store_load_outbound_session()`: a session, or `NULL` when there is none.
#'   `store_inbound_sessions()`: a data frame with `room_id`, `session_id`,
#'   `sender_key`, `first_known_index`, `verified`, `updated_at`.
#'   `store_outbound_sessions()`: a data frame with `room_id`, `session_id`,
#'   `message_index`, `created_at`, `updated_at`. `store_save_outbound_session()`:
#'   `store`, invisibly.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type;
#' `kq_seal_error_key` for a malformed `sender_key` or `signing_key`;
#' `kq_seal_error_store` for a database failure or an older copy of an
#' outbound session; `kq_seal_error_pickle` for a stored session that cannot
#' be read (field `key` names its row). `store_keyring()` leaves out rows that
#' cannot be read, with a `kq_seal_warning_damaged_row` warning naming them.
#' See [kq_seal_errors].
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE)
#' store <- crypto_store(tempfile(fileext = ".sqlite"), pickle_key())
#' room <- megolm_outbound_new()
#' store_save_outbound_session(store, room, "!room:example.org")
#' shared <- room_key_content(room, "!room:example.org")
#' store_save_inbound_session(store, megolm_inbound_new(shared), "!room:example.org")
#' store_inbound_sessions(store)[, c("room_id", "first_known_index", "verified")]
#' keys <- store_keyring(store)
#' keys
#' store_close(store)
#' @export
store_save_inbound_session <- function(store, session, room_id, sender_key = NULL,
                                       signing_key = NULL) {
  call <- current_call()
  check_store(store, call = call)
  handle <- check_object(session, "kq_megolm_inbound", call = call)
  room_id <- check_text(room_id, call = call)
  sender_key <- if (is.null(sender_key)) "" else check_text(sender_key, call = call)
  signing_key <- if (is.null(signing_key)) "" else check_text(signing_key, call = call)
  # The session goes into a keyring of its own (as keyring_add() does it),
  # whose pickle under the store's key is what the row holds.
  single <- native_call(.Call(.kqc_keyring_new$address), call = call)
  transfer <- pickle_key()
  on.exit(.Call(.kqc_raw_wipe$address, transfer), add = TRUE)
  native_call({
    .Call(.kqc_keyring_add$address, single, .Call(.kqs_megolm_inbound_pickle, handle, transfer),
          transfer, room_id, sender_key, signing_key, character(), 0L)
    info <- .Call(.kqc_keyring_sessions$address, single)
    text <- .Call(.kqc_keyring_pickle$address, single, store_key(store), room_id,
                  info$session_id)
  }, call = call)
  invisible(save_inbound(store, info, text, call))
}

# Saves one session (`text`: the pickle of a keyring holding it alone;
# `info`: that keyring's listing) with single statements, each atomic
# alone. A session the store lacks (the usual case: a room key just
# received) is one insert that does nothing if the row exists. Otherwise
# the stored copy is read, the better copy decided by the keyring's rule,
# and the row written only if it still holds the copy read (its pickle is
# part of the update's condition). When another writer changed the row in
# between, the save is done again as a write transaction.
save_inbound <- function(store, info, text, call) {
  room_id <- info$room_id
  session_id <- info$session_id
  added <- kept_run(store, "inbound_add", add_inbound_sql,
                    inbound_row(info, text, list(room_id, session_id)), call)
  if (added == 1L) return("added")
  stored <- kept_get(store, "inbound_read", read_inbound_sql, list(room_id, session_id),
                     call)$pickle
  if (length(stored)) {
    merged <- merge_stored(store, stored, text, room_id, session_id, call)
    if (merged$outcome == "kept") return("kept")
    replaced <- kept_run(store, "inbound_replace", replace_inbound_sql,
                         inbound_row(merged$info, merged$text, list(),
                                     list(room_id, session_id, stored)), call)
    if (replaced == 1L) return(merged$outcome)
  }
  in_transaction(store, merge_inbound(store, info, text, call), call)
}

read_inbound_sql <- paste("SELECT pickle FROM kq_inbound_group_sessions",
                          "WHERE room_id = ? AND session_id = ?")
add_inbound_sql <- paste(
  "INSERT INTO kq_inbound_group_sessions (room_id, session_id, sender_key,",
  "first_known_index, verified, pickle, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
  "ON CONFLICT (room_id, session_id) DO NOTHING")
replace_inbound_sql <- paste(
  "UPDATE kq_inbound_group_sessions SET sender_key = ?, first_known_index = ?,",
  "verified = ?, pickle = ?, updated_at = ? WHERE room_id = ? AND session_id = ?",
  "AND pickle = ?")

# The parameters of an inbound row: `before`, its public columns and its
# pickle, then `after`.
inbound_row <- function(info, text, before, after = list()) {
  c(before, list(info$sender_key, info$first_known_index, as.integer(info$verified), text,
                 now_ms()), after)
}

#' @rdname store_save_inbound_session
#' @export
store_import_keys <- function(store, keyring) {
  call <- current_call()
  check_store(store, call = call)
  handle <- check_object(keyring, "kq_keyring", call = call)
  listing <- keyring_sessions(keyring)
  key <- store_key(store)
  texts <- vapply(seq_len(nrow(listing)), function(i) {
    keyring_pickle(handle, key, listing$room_id[[i]], listing$session_id[[i]])
  }, "")
  outcome <- in_transaction(store, vapply(seq_along(texts), function(i) {
    merge_inbound(store, lapply(listing, `[[`, i), texts[[i]], call)
  }, ""), call)
  data.frame(room_id = listing$room_id, session_id = listing$session_id, outcome = outcome,
             stringsAsFactors = FALSE)
}

# Files one session (`text`: the pickle of a keyring holding it alone,
# `info`: its listing) beside the stored copy by the keyring's rule, inside
# the caller's transaction, and writes the row when the new copy is kept.
merge_inbound <- function(store, info, text, call) {
  room_id <- info$room_id
  session_id <- info$session_id
  stored <- sql_get(store, read_inbound_sql, list(room_id, session_id), call = call)$pickle
  if (!length(stored)) {
    merged <- list(outcome = "added", info = info, text = text)
  } else {
    merged <- merge_stored(store, stored, text, room_id, session_id, call)
    if (merged$outcome == "kept") return("kept")
  }
  sql_run(store, paste(
    "INSERT INTO kq_inbound_group_sessions (room_id, session_id, sender_key,",
    "first_known_index, verified, pickle, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
    "ON CONFLICT (room_id, session_id) DO UPDATE SET sender_key = excluded.sender_key,",
    "first_known_index = excluded.first_known_index, verified = excluded.verified,",
    "pickle = excluded.pickle, updated_at = excluded.updated_at"),
    inbound_row(merged$info, merged$text, list(room_id, session_id)), call = call)
  merged$outcome
}

# The stored copy (`stored`, its row's pickle) and the new one (`text`)
# merged into one keyring by its rule: what happened and, unless the stored
# copy was kept, the listing and pickle of the copy to store.
merge_stored <- function(store, stored, text, room_id, session_id, call) {
  merged <- megolm_keyring()
  key <- store_key(store)
  row_key <- sprintf("room %s, session %s", room_id, session_id)
  tryCatch(.Call(.kqc_keyring_merge$address, merged$handle, stored, key),
           error = function(e) {
             kq_abort(sprintf(paste("the stored inbound group session (%s) cannot be read",
                                    "under the store's key: the row is damaged."), row_key),
                      "kq_seal_error_pickle", call = call, key = row_key)
           })
  outcome <- native_call(.Call(.kqc_keyring_merge$address, merged$handle, text, key),
                         call = call)
  if (outcome == "kept") return(list(outcome = outcome))
  list(outcome = outcome, info = .Call(.kqc_keyring_sessions$address, merged$handle),
       text = keyring_pickle(merged$handle, key, room_id, session_id))
}

#' @rdname store_save_inbound_session
#' @export
store_keyring <- function(store, room_id = NULL) {
  call <- current_call()
  check_store(store, call = call)
  if (!is.null(room_id)) room_id <- check_texts(room_id, call = call)
  read_keyring(store, room_id, call)
}

read_keyring <- function(store, room_ids, call) {
  rows <- inbound_rows(store, room_ids, "room_id, session_id, pickle", call)
  keyring <- megolm_keyring()
  key <- store_key(store)
  damaged <- logical(nrow(rows))
  for (i in seq_len(nrow(rows))) {
    damaged[[i]] <- inherits(tryCatch(
      .Call(.kqc_keyring_merge$address, keyring$handle, rows$pickle[[i]], key),
      error = identity), "error")
  }
  if (any(damaged)) {
    warn_damaged("inbound group session", sprintf("room %s, session %s", rows$room_id[damaged],
                                                  rows$session_id[damaged]), call)
  }
  keyring
}

inbound_rows <- function(store, room_ids, columns, call) {
  sql <- paste("SELECT", columns, "FROM kq_inbound_group_sessions")
  if (is.null(room_ids)) return(sql_get(store, paste(sql, "ORDER BY room_id, session_id"),
                                        call = call))
  rows <- lapply(unique(room_ids), function(room) {
    sql_get(store, paste(sql, "WHERE room_id = ? ORDER BY session_id"), list(room), call = call)
  })
  do.call(rbind, rows)
}

#' @rdname store_save_inbound_session
#' @export
store_load_inbound_session <- function(store, room_id, session_id) {
  call <- current_call()
  check_store(store, call = call)
  room_id <- check_text(room_id, call = call)
  session_id <- unpadded(check_text(session_id, call = call))
  row <- kept_get(store, "inbound_read", read_inbound_sql, list(room_id, session_id), call)
  if (!nrow(row)) return(NULL)
  row_key <- sprintf("room %s, session %s", room_id, session_id)
  keyring <- read_row(store, row$pickle, "keyring", "the inbound group session", row_key, call)
  key <- pickle_key()
  on.exit(.Call(.kqc_raw_wipe$address, key), add = TRUE)
  text <- .Call(.kqc_keyring_session_pickle$address, keyring$handle, key, room_id, session_id)
  session <- unpickle(text, key, "megolm_inbound")
  session$room_id <- room_id
  session
}

#' @rdname store_save_inbound_session
#' @export
store_inbound_sessions <- function(store, room_id = NULL) {
  call <- current_call()
  check_store(store, call = call)
  if (!is.null(room_id)) room_id <- check_texts(room_id, call = call)
  rows <- inbound_rows(store, room_id, paste("room_id, session_id, sender_key,",
                                              "first_known_index, verified, updated_at"), call)
  rows$verified <- as.logical(rows$verified)
  rows$updated_at <- as_time(rows$updated_at)
  rows
}

#' @rdname store_save_inbound_session
#' @export
store_save_outbound_session <- function(store, session, room_id) {
  call <- current_call()
  check_store(store, call = call)
  check_object(session, "kq_megolm_outbound", call = call)
  room_id <- check_text(room_id, call = call)
  in_transaction(store, write_outbound(store, session, room_id, call), call)
  invisible(store)
}

# Saves a room's outbound session. The same session at a lower message
# index than the stored one is an older copy, refused: the stored index is
# where the next message must go. `checked`: the caller loaded the stored
# session in this transaction and advanced it, so it is no older copy.
write_outbound <- function(store, session, room_id, call, checked = FALSE) {
  info <- megolm_outbound_info(session)
  stored <- if (!checked) {
    sql_get(store, paste("SELECT session_id, message_index FROM",
                         "kq_outbound_group_sessions WHERE room_id = ?"),
            list(room_id), call = call)
  }
  if (NROW(stored) && stored$session_id == info$session_id &&
      stored$message_index > info$message_index) {
    kq_abort(sprintf(paste("the session is an older copy (message index %d) of the stored one",
                           "(message index %s): its next messages would reuse indices."),
                     info$message_index, format(stored$message_index)),
             "kq_seal_error_store", call = call)
  }
  now <- now_ms()
  sql_run(store, paste(
    "INSERT INTO kq_outbound_group_sessions (room_id, session_id, message_index, pickle,",
    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (room_id) DO UPDATE SET",
    "session_id = excluded.session_id, message_index = excluded.message_index,",
    "pickle = excluded.pickle, updated_at = excluded.updated_at,",
    "created_at = CASE WHEN kq_outbound_group_sessions.session_id = excluded.session_id",
    "THEN kq_outbound_group_sessions.created_at ELSE excluded.created_at END"),
    list(room_id, info$session_id, info$message_index, pickle(session, store_key(store)),
         now, now), call = call)
}

#' @rdname store_save_inbound_session
#' @export
store_load_outbound_session <- function(store, room_id) {
  call <- current_call()
  check_store(store, call = call)
  room_id <- check_text(room_id, call = call)
  read_outbound(store, room_id, call)
}

read_outbound <- function(store, room_id, call) {
  row <- sql_get(store, "SELECT pickle FROM kq_outbound_group_sessions WHERE room_id = ?",
                 list(room_id), call = call)
  if (!nrow(row)) return(NULL)
  read_row(store, row$pickle, "megolm_outbound", "the outbound group session",
           sprintf("room %s", room_id), call)
}

#' @rdname store_save_inbound_session
#' @export
store_outbound_sessions <- function(store) {
  call <- current_call()
  check_store(store, call = call)
  rows <- sql_get(store, paste("SELECT room_id, session_id, message_index, created_at,",
                               "updated_at FROM kq_outbound_group_sessions ORDER BY room_id"),
                  call = call)
  rows$created_at <- as_time(rows$created_at)
  rows$updated_at <- as_time(rows$updated_at)
  rows
}
