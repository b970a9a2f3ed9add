#' Accounts and Olm sessions in a crypto store
#'
#' `store_save_account()` keeps the device's account (one per store) and
#' `store_load_account()` gives it back, or `NULL` when the store has none.
#' A store belongs to one device: saving an account with other identity keys
#' than the stored one is refused unless `replace = TRUE`, since the stored
#' account's secret keys would be lost with every session made with them.
#'
#' Olm sessions are kept by the peer device's Curve25519 identity key, several
#' per peer. `store_save_olm_session()` saves a session (new or updated) and
#' marks it as the peer's most recently used; `store_load_olm_sessions()`
#' returns the peer's sessions, most recently used first (the one to encrypt
#' with comes first); `store_olm_sessions()` lists what the store holds.
#' A session's `session_id` in the store is its base key (public).
#'
#' The functions that decrypt and encrypt through the store
#' ([store_olm_decrypt_event()], [store_olm_encrypt_event()]) load and save
#' these objects themselves, in one transaction.
#'
#' @param store A crypto store ([crypto_store()]).
#' @param account An account.
#' @param replace `TRUE` to replace a stored account of another identity.
#' @param session An Olm session.
#' @param peer_key The peer device's Curve25519 identity key.
#' @return `store_load_account()`: an account or `NULL`.
#'   `store_load_olm_sessions()`: a list of sessions (possibly empty).
#'   `store_olm_sessions()`: a data frame with `peer_key`, `session_id`,
#'   `created_at` and `last_used` (POSIXct), most recently used first. The
#'   save functions return `store`, invisibly.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type;
#' `kq_seal_error_store` for a database failure or a refused account;
#' `kq_seal_error_pickle` for a stored account that cannot be read (field
#' `key` names the row). A session row that cannot be read is left out of
#' `store_load_olm_sessions()` with a `kq_seal_warning_damaged_row` warning
#' that names it. See [kq_seal_errors].
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE)
#' store <- crypto_store(tempfile(fileext = ".sqlite"), pickle_key())
#' alice <- account_new()
#' bob <- account_new()
#' account_generate_one_time_keys(bob, 1)
#' store_save_account(store, alice)
#' bob_key <- account_identity_keys(bob)$curve25519
#' session <- olm_outbound_new(alice, bob_key, account_one_time_keys(bob)[[1]])
#' store_save_olm_session(store, session, bob_key)
#' store_olm_sessions(store)
#' length(store_load_olm_sessions(store, bob_key))
#' store_close(store)
#' @export
store_save_account <- function(store, account, replace = FALSE) {
  call <- current_call()
  check_store(store, call = call)
  check_object(account, "kq_account", call = call)
  if (!is.logical(replace) || length(replace) != 1L || is.na(replace)) {
    abort_argument("replace", "TRUE or FALSE", replace, call)
  }
  in_transaction(store, write_account(store, account, replace, call), call)
  invisible(store)
}

write_account <- function(store, account, replace, call) {
  keys <- account_identity_keys(account)
  stored <- sql_get(store, "SELECT curve25519 FROM kq_account WHERE id = 1", call = call)
  if (nrow(stored) && !identical(stored$curve25519, keys$curve25519) && !replace) {
    kq_abort(paste("the store holds the account of another device; saving this one would",
                   "lose it (use replace = TRUE to replace it)."), "kq_seal_error_store",
             call = call)
  }
  sql_run(store, paste(
    "INSERT INTO kq_account (id, curve25519, ed25519, pickle, updated_at) VALUES (1, ?, ?, ?, ?)",
    "ON CONFLICT (id) DO UPDATE SET curve25519 = excluded.curve25519,",
    "ed25519 = excluded.ed25519, pickle = excluded.pickle, updated_at = excluded.updated_at"),
    list(keys$curve25519, keys$ed25519, pickle(account, store_key(store)), now_ms()),
    call = call)
}

#' @rdname store_save_account
#' @export
store_load_account <- function(store) {
  call <- current_call()
  check_store(store, call = call)
  read_account(store, call)
}

read_account <- function(store, call) {
  row <- sql_get(store, "SELECT pickle FROM kq_account WHERE id = 1", call = call)
  if (!nrow(row)) return(NULL)
  read_row(store, row$pickle, "account", "the account", "account", call)
}

#' @rdname store_save_account
#' @export
store_save_olm_session <- function(store, session, peer_key) {
  call <- current_call()
  check_store(store, call = call)
  check_object(session, "kq_olm_session", call = call)
  peer_key <- unpadded(check_text(peer_key, call = call))
  # One statement, so a transaction of its own.
  write_olm_session(store, session, peer_key, call)
  invisible(store)
}

# Saves a session as the peer's most recently used, in one statement.
# `last_used` is the time, or one more than the peer's latest when that is
# as late, so the order holds even for two saves in one millisecond. The
# session and the store's key were checked by the callers.
write_olm_session <- function(store, session, peer_key, call) {
  now <- now_ms()
  text <- native_call(.Call(.kqs_olm_session_pickle, session$handle, store_key(store)),
                      call = call)
  kept_run(store, "olm_session", save_olm_session_sql,
           list(peer_key, olm_session_id(session), text, now, now, now, peer_key), call)
}

save_olm_session_sql <- paste(
  "INSERT INTO kq_olm_sessions (peer_key, session_id, pickle, created_at, last_used)",
  "SELECT ?, ?, ?, ?, CASE WHEN MAX(last_used) >= ? THEN MAX(last_used) + 1 ELSE ? END",
  "FROM kq_olm_sessions WHERE peer_key = ?",
  "ON CONFLICT (peer_key, session_id) DO UPDATE SET",
  "pickle = excluded.pickle, last_used = excluded.last_used")

# The id of an Olm session in the store: its base key, which the session's
# initiator drew at random for this session alone.
olm_session_id <- function(session) {
  unpadded(.Call(.kqc_olm_session_keys$address, session$handle)$base_key)
}

#' @rdname store_save_account
#' @export
store_load_olm_sessions <- function(store, peer_key) {
  call <- current_call()
  check_store(store, call = call)
  peer_key <- unpadded(check_text(peer_key, call = call))
  read_olm_sessions(store, peer_key, call)
}

read_olm_sessions <- function(store, peer_key, call) {
  rows <- kept_get(store, "olm_read", read_olm_sessions_sql, list(peer_key), call)
  keys <- sprintf("peer %s, session %s", peer_key, rows$session_id)
  read_rows(store, rows$pickle, "olm_session", "Olm session", keys, call)
}

read_olm_sessions_sql <- paste("SELECT session_id, pickle FROM kq_olm_sessions",
                               "WHERE peer_key = ? ORDER BY last_used DESC")

#' @rdname store_save_account
#' @export
store_olm_sessions <- function(store, peer_key = NULL) {
  call <- current_call()
  check_store(store, call = call)
  sql <- "SELECT peer_key, session_id, created_at, last_used FROM kq_olm_sessions"
  rows <- if (is.null(peer_key)) {
    sql_get(store, paste(sql, "ORDER BY last_used DESC"), call = call)
  } else {
    sql_get(store, paste(sql, "WHERE peer_key = ? ORDER BY last_used DESC"),
            list(unpadded(check_text(peer_key, call = call))), call = call)
  }
  rows$created_at <- as_time(rows$created_at)
  rows$last_used <- as_time(rows$last_used)
  rows
}

as_time <- function(ms) .POSIXct(as.numeric(ms) / 1000)

# One stored object, or a `kq_seal_error_pickle` naming its row.
read_row <- function(store, text, kind, what, key, call) {
  tryCatch(unpickle(text, store_key(store), kind), kq_seal_error = function(e) {
    kq_abort(sprintf("%s (%s) cannot be read under the store's key: the row is damaged.",
                     what, key), "kq_seal_error_pickle", call = call, key = key)
  })
}

# Stored objects of one kind. A row that cannot be read is left out, and
# one warning (class `kq_seal_warning_damaged_row`, field `keys`) names
# every such row, so that one damaged row never hides the others.
read_rows <- function(store, texts, kind, what, keys, call) {
  objects <- vector("list", length(texts))
  damaged <- logical(length(texts))
  for (i in seq_along(texts)) {
    objects[[i]] <- tryCatch(unpickle(texts[[i]], store_key(store), kind),
                             kq_seal_error = function(e) NULL)
    damaged[[i]] <- is.null(objects[[i]])
  }
  if (any(damaged)) warn_damaged(what, keys[damaged], call)
  objects[!damaged]
}

warn_damaged <- function(what, keys, call) {
  fn <- call_name(call)
  message <- sprintf("%s%d %s row(s) cannot be read under the store's key and were left out: %s",
                     if (is.null(fn)) "" else sprintf("`%s()`: ", fn), length(keys), what,
                     paste(keys, collapse = "; "))
  warning(warningCondition(message, keys = keys, call = call,
                           class = "kq_seal_warning_damaged_row"))
}
