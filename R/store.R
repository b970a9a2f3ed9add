#' A crypto store: a device's state in a database
#'
#' `crypto_store()` opens (and on first use creates) the store that keeps a
#' device's cryptographic state: its account, its Olm sessions, the inbound
#' group sessions of its rooms, the outbound group session of each room it
#' sends to, and the room messages it has seen (for the replay check). `db`
#' is either the path of an SQLite database file (opened through DBI and
#' RSQLite, created when missing) or an open DBI connection: SQLite and
#' PostgreSQL (RPostgreSQL or RPostgres) are supported, other drivers are
#' used through plain DBI transactions.
#'
#' Everything secret is stored only as pickles under `pickle_key` (see
#' [pickle()]); public facts (room ids, session ids, sender keys, first
#' known indices, message indices, times) are plain columns that SQL can
#' query. Tables are named `kq_*`; the schema is versioned
#' (`kq_schema_version`) and created or upgraded by the package. A store
#' remembers a check value under its pickle key: opening it with another key
#' fails with `kq_seal_error_pickle` and changes nothing.
#'
#' @section Transactions and several processes:
#' Every operation that changes more than one thing is one database
#' transaction ([store_transaction()]); saving one session is one statement,
#' atomic by itself. Write transactions take the store's write lock first
#' (SQLite: `BEGIN IMMEDIATE`; PostgreSQL: a transaction advisory lock), so
#' several processes, or several machines on one PostgreSQL database, can
#' share a store without losing each other's updates. SQLite stores are put
#' in WAL mode (readers never wait for the writer) with a busy timeout of
#' `busy_timeout` seconds; a write that still finds the store busy is tried
#' again a few times before failing with `kq_seal_error_store_busy`.
#'
#' A store belongs to the process that opened it. A process forked from it
#' ([parallel::mcparallel()], the multicore plan of the future package)
#' cannot use it, and cannot open the same SQLite file while the store is
#' open, since SQLite's file locks do not survive `fork()`; both fail with
#' `kq_seal_error_store`. Close the store before forking and open it again
#' in each process, or use processes started afresh (the multisession plan).
#'
#' @section Durability:
#' With `durability = "normal"` (SQLite `synchronous = NORMAL` in WAL mode)
#' every committed transaction survives the process being killed at any
#' moment; only a power loss or operating system crash can lose the last
#' transactions committed before it (the store then stays consistent, as it
#' was a moment earlier). Where that matters, for example for a bot whose
#' sent messages must never reuse a Megolm index even after a power cut, use
#' `durability = "full"` (`synchronous = FULL`: each commit waits for the
#' disk, which costs a flush per write). PostgreSQL follows the server's own
#' settings (`synchronous_commit`, on by default).
#'
#' @param db The path of an SQLite database file, or an open DBI connection.
#' @param pickle_key The store's pickle key, 32 raw bytes ([pickle_key()]).
#'   Keep it apart from the database.
#' @param durability For SQLite: `"normal"` or `"full"` (see Durability).
#' @param busy_timeout For SQLite: seconds to wait for another process's
#'   write to finish.
#' @param store A crypto store.
#' @return `crypto_store()`: a store (printing shows the database, the
#'   schema version and what it holds, never the key). `store_close()`:
#'   `NULL`, invisibly; a store opened from a path closes its connection, a
#'   store opened on a connection leaves it open.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type;
#' `kq_seal_error_pickle` for a pickle key that is not the store's;
#' `kq_seal_error_store` when the database fails, is busy for too long
#' (`kq_seal_error_store_busy`), holds a schema newer than this version of
#' kq.seal knows, or is open in the process this one was forked from; and
#' for a store used by a process other than the one that opened it. See
#' [kq_seal_errors].
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE)
#' key <- pickle_key()
#' path <- tempfile(fileext = ".sqlite")
#' store <- crypto_store(path, key)
#' store_save_account(store, account_new())
#' store
#' store_close(store)
#'
#' # Opened again later, with the same key:
#' store <- crypto_store(path, key)
#' account_identity_keys(store_load_account(store))$curve25519
#' store_close(store)
#' @export
crypto_store <- function(db, pickle_key, durability = "normal", busy_timeout = 30) {
  call <- current_call()
  require_package("DBI", "a crypto store", call)
  key <- check_pickle_key(pickle_key, call = call)
  durability <- check_choice(durability, c("normal", "full"), call = call)
  busy_timeout <- check_count(busy_timeout, call = call)
  store <- new.env(parent = emptyenv())
  store$key <- kq_secret(key)
  store$depth <- 0L
  store$owns_connection <- FALSE
  store$path <- NA_character_
  store$pid <- Sys.getpid()
  store$lanes <- list()
  store$settings <- character()
  if (missing(db)) abort_argument("db", "supplied", call = call)
  if (is_string(db)) {
    require_package("RSQLite", "an SQLite store", call)
    store$path <- normalizePath(db, mustWork = FALSE)
    check_file_not_inherited(store$path, call)
    store$con <- DBI::dbConnect(RSQLite::SQLite(), store$path)
    store$owns_connection <- TRUE
    note_file_opened(store$path)
    # A store that is never closed closes its own connection when collected,
    # in the process that opened it only (a forked copy leaves it alone).
    reg.finalizer(store, function(s) {
      if (!store_in_this_process(s) || is.null(s$con)) return(invisible(NULL))
      close_lanes(s)
      try(DBI::dbDisconnect(s$con), silent = TRUE)
      s$con <- NULL
      note_file_closed(s$path)
    }, onexit = TRUE)
  } else if (inherits(db, "DBIConnection")) {
    store$con <- db
  } else {
    abort_argument("db", "a file path or an open DBI connection", db, call)
  }
  store$backend <- connection_backend(store$con)
  class(store) <- "kq_crypto_store"
  opened <- FALSE
  on.exit(if (!opened && store$owns_connection) {
    DBI::dbDisconnect(store$con)
    store$con <- NULL
    note_file_closed(store$path)
  })
  if (store$backend == "sqlite") configure_sqlite(store, durability, busy_timeout, call)
  in_transaction(store, open_schema(store, call), call)
  opened <- TRUE
  store
}

# WAL mode lets readers go on while one process writes; the busy timeout
# makes a second writer wait for the first instead of failing at once.
# WAL mode is a property of the database file; the busy timeout and the
# durability belong to each connection, and are kept for the store's other
# connections (its kept statements' lanes).
configure_sqlite <- function(store, durability, busy_timeout, call) {
  store$settings <- c(sprintf("PRAGMA busy_timeout = %d", as.integer(busy_timeout * 1000)),
                      sprintf("PRAGMA synchronous = %s", toupper(durability)))
  sql_run(store, store$settings[[1]], call = call)
  sql_get(store, "PRAGMA journal_mode = WAL", call = call)
  sql_run(store, store$settings[[2]], call = call)
}

#' @rdname crypto_store
#' @export
store_close <- function(store) {
  check_store(store)
  close_lanes(store)
  if (store$owns_connection && connection_valid(store$con)) DBI::dbDisconnect(store$con)
  store$con <- NULL
  if (store$owns_connection) note_file_closed(store$path)
  invisible(NULL)
}

#' @export
format.kq_crypto_store <- function(x, ...) {
  where <- if (!is.na(x$path)) x$path else paste(class(x$con)[[1]], "connection")
  head <- sprintf("<kq.seal crypto store> %s (%s)", where, x$backend)
  if (!store_in_this_process(x)) return(c(head, "  (opened by another process)"))
  if (is.null(x$con) || !connection_valid(x$con)) return(c(head, "  (closed)"))
  count <- function(table) sql_get(x, paste("SELECT COUNT(*) AS n FROM", table))$n[[1]]
  c(head, field_lines(list(
    `schema version` = store_schema_version(x),
    account = if (count("kq_account") > 0) "yes" else "none",
    `Olm sessions` = count("kq_olm_sessions"),
    `inbound group sessions` = count("kq_inbound_group_sessions"),
    `outbound group sessions` = count("kq_outbound_group_sessions"),
    `seen messages` = count("kq_seen_messages"))))
}

#' @export
print.kq_crypto_store <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# An open store: the store itself (an environment).
check_store <- function(x, arg = deparse(substitute(x)), call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!inherits(x, "kq_crypto_store") || !is.environment(x)) {
    abort_argument(arg, "a crypto store from crypto_store()", x, call)
  }
  if (!store_in_this_process(x)) {
    kq_abort(sprintf(paste("`%s` was opened by another process: a database connection",
                           "cannot be shared with a forked process. Open the store in this",
                           "process with crypto_store()."), arg),
             "kq_seal_error_store", call = call, arg = arg)
  }
  # A store's own connection is open until store_close(); one it was given
  # may have been closed by its owner.
  if (is.null(x$con) || (!x$owns_connection && !connection_valid(x$con))) {
    kq_abort(sprintf("`%s` is closed: open it again with crypto_store().", arg),
             "kq_seal_error_store", call = call, arg = arg)
  }
  x
}

require_package <- function(package, what, call) {
  if (!requireNamespace(package, quietly = TRUE)) {
    kq_abort(sprintf("%s needs the R package %s: install.packages(\"%s\").", what, package,
                     package), "kq_seal_error_store", call = call)
  }
}

# The pickle key of the store, as the pickle functions take it.
store_key <- function(store) unclass(store$key)

# Whether a connection is still open. Drivers without dbIsValid() (such as
# RPostgreSQL) are taken as open; a closed store has no connection at all.
connection_valid <- function(con) {
  tryCatch(DBI::dbIsValid(con), error = function(e) TRUE)
}
