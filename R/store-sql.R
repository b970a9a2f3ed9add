# The store's conversation with its database: statements with parameters,
# and write transactions that never lose another process's update. Every
# statement of the store goes through sql_get() or sql_run(); SQL is written
# once, with `?` placeholders, and adapted to the backend here.

# The backend of a DBI connection: "sqlite", "postgres", or "dbi" for any
# other driver (plain DBI transactions, no locking of its own).
connection_backend <- function(con) {
  if (inherits(con, "SQLiteConnection")) return("sqlite")
  if (inherits(con, c("PostgreSQLConnection", "PqConnection"))) return("postgres")
  "dbi"
}

# PostgreSQL numbers its placeholders. A scalar NA parameter becomes the SQL
# NULL in the text: RPostgreSQL would send NA as the string "NA".
adapt_statement <- function(store, sql, params) {
  if (store$backend != "postgres" || !grepl("?", sql, fixed = TRUE)) {
    return(list(sql = sql, params = params))
  }
  pieces <- strsplit(paste0(sql, " "), "?", fixed = TRUE)[[1]]
  kept <- list()
  out <- pieces[[1]]
  for (i in seq_along(params)) {
    value <- params[[i]]
    if (length(value) == 1L && is.na(value)) {
      out <- paste0(out, "NULL", pieces[[i + 1L]])
    } else {
      kept[[length(kept) + 1L]] <- value
      out <- paste0(out, "$", length(kept), pieces[[i + 1L]])
    }
  }
  list(sql = out, params = kept)
}

# Runs one DBI call on the store's connection. Database failures become
# `kq_seal_error_store` conditions that keep the driver's message in
# `db_message`; a driver warning (RPostgreSQL reports some failures as a
# warning and a NULL result) is a failure too.
db_call <- function(store, fn, sql, params, call) {
  statement <- adapt_statement(store, sql, params)
  tryCatch(
    withCallingHandlers(
      if (length(statement$params)) {
        fn(store$con, statement$sql, params = unname(statement$params))
      } else {
        fn(store$con, statement$sql)
      },
      warning = function(w) stop(simpleError(conditionMessage(w)))),
    error = function(e) {
      if (inherits(e, "kq_seal_error")) stop(e)
      abort_database(conditionMessage(e), call)
    })
}

abort_database <- function(message, call) {
  class <- if (busy_message(message)) c("kq_seal_error_store_busy", "kq_seal_error_store") else
    "kq_seal_error_store"
  kq_abort(sprintf("the database failed: %s", trimws(message)), class, call = call,
           db_message = message)
}

# Rows of a query, as a data frame.
sql_get <- function(store, sql, params = list(), call = NULL) {
  db_call(store, DBI::dbGetQuery, sql, params, call)
}

# A statement that changes the database.
sql_run <- function(store, sql, params = list(), call = NULL) {
  invisible(db_call(store, DBI::dbExecute, sql, params, call))
}

# The same statement once per row of `rows` (a list of equally long columns).
# SQLite binds every row in one call; other drivers get one call per row.
sql_run_rows <- function(store, sql, rows, call = NULL) {
  if (!length(rows[[1]])) return(invisible(0L))
  if (store$backend == "sqlite") return(sql_run(store, sql, rows, call))
  for (i in seq_along(rows[[1]])) sql_run(store, sql, lapply(rows, `[[`, i), call)
  invisible(length(rows[[1]]))
}

# Starts a write transaction that holds the store's write lock from its
# first statement, so that a read-modify-write inside it can never lose an
# update made by another process in between:
# - SQLite: BEGIN IMMEDIATE takes the database's one write lock at once
#   (waiting up to the busy timeout), rather than when the first write
#   comes, where SQLite could only fail the transaction;
# - PostgreSQL: a transaction-level advisory lock on the store, taken before
#   anything is read; rows read afterwards (READ COMMITTED) are the latest
#   committed ones, and the lock is let go at COMMIT or ROLLBACK.
begin_write <- function(store, call) {
  switch(store$backend,
    sqlite = begin_immediate(store, call),
    # One round trip: both statements go in one simple query.
    postgres = sql_get(store, paste("BEGIN; SELECT 1 AS locked FROM",
                                    "pg_advisory_xact_lock(hashtext('kq.seal store'))"),
                       call = call),
    db_call(store, function(con, sql) DBI::dbBegin(con), "BEGIN", list(), call))
}

# SQLite waits for the write lock for the busy timeout; when a busy writer
# holds it longer than that, the BEGIN is tried again a few times with a
# growing pause before the failure is reported (`kq_seal_error_store_busy`).
begin_immediate <- function(store, call, attempts = busy_attempts) {
  for (attempt in seq_len(attempts)) {
    outcome <- tryCatch(sql_run(store, "BEGIN IMMEDIATE", call = call),
                        kq_seal_error_store_busy = function(e) e)
    if (!inherits(outcome, "condition")) return(invisible(TRUE))
    if (attempt == attempts) stop(outcome)
    busy_pause(attempt)
  }
}

# How often a write that finds the store busy is tried in all, and the
# pause after the attempt-th try: growing, and drawn at random so that
# waiting processes do not all try again at the same moment.
busy_attempts <- 5L
busy_pause <- function(attempt) Sys.sleep(0.05 * 2^attempt * stats::runif(1, 0.5, 1.5))

busy_message <- function(message) {
  grepl("database is locked|database table is locked|SQLITE_BUSY", message)
}

commit_write <- function(store, call) {
  if (store$backend == "dbi") {
    return(db_call(store, function(con, sql) DBI::dbCommit(con), "COMMIT", list(), call))
  }
  sql_run(store, "COMMIT", call = call)
}

# Rolls back after a failure. A failure to roll back (a connection already
# lost) must not hide the condition that caused it, so it is dropped here.
rollback_write <- function(store) {
  try(if (store$backend == "dbi") DBI::dbRollback(store$con) else
        DBI::dbExecute(store$con, "ROLLBACK"), silent = TRUE)
  invisible(NULL)
}

# Runs `code` inside a transaction: a write transaction at the outermost
# level, a savepoint inside another (so that a nested failure that the
# caller catches undoes only the nested work). The transaction commits when
# `code` returns and rolls back when it fails or is interrupted; the
# original condition goes on unchanged.
in_transaction <- function(store, code, call) {
  depth <- store$depth
  savepoint <- sprintf("kq_seal_%d", depth)
  if (depth == 0L) begin_write(store, call) else
    sql_run(store, paste("SAVEPOINT", savepoint), call = call)
  store$depth <- depth + 1L
  finished <- FALSE
  on.exit({
    store$depth <- depth
    if (!finished) {
      if (depth == 0L) rollback_write(store) else
        try(DBI::dbExecute(store$con, paste("ROLLBACK TO SAVEPOINT", savepoint)), silent = TRUE)
    }
  })
  value <- withVisible(code)
  if (depth == 0L) commit_write(store, call) else
    sql_run(store, paste("RELEASE SAVEPOINT", savepoint), call = call)
  finished <- TRUE
  if (value$visible) value$value else invisible(value$value)
}

# Milliseconds since the epoch, whole.
now_ms <- function() floor(as.numeric(Sys.time()) * 1000)
