# Prepared statements kept for the store's frequent single-statement
# operations (saving or loading a session). Preparing a statement through
# DBI costs several times what binding a prepared one does, and more than
# the pickle being saved.
#
# RSQLite keeps one open result per connection: opening another closes it
# (with a warning). So each kept statement has a connection of its own on
# the store's database file, a "lane", opened on first use with the
# store's busy timeout and durability. Lanes serve only an SQLite store
# that owns its connection (opened from a path), and only outside a
# transaction: inside one, every statement must go through the connection
# that holds the transaction and its write lock. Elsewhere (PostgreSQL,
# a connection the caller owns, inside a transaction) the same statement
# runs through sql_get() or sql_run().
#
# A kept statement is run to its end on every use (a write's changes
# counted, a query's rows all fetched), so it never holds a read snapshot
# open that would hide other processes' writes or hold back checkpoints.
# One statement alone is its own atomic transaction in autocommit mode.

# Whether `store` runs its kept statements on lanes now.
lanes_usable <- function(store) {
  store$backend == "sqlite" && store$owns_connection && store$depth == 0L
}

# A write: the number of rows it changed.
kept_run <- function(store, name, sql, params, call) {
  if (!lanes_usable(store)) return(sql_run(store, sql, params, call = call))
  kept_call(store, name, sql, params, call, DBI::dbGetRowsAffected)
}

# A query: its rows, as a data frame.
kept_get <- function(store, name, sql, params, call) {
  if (!lanes_usable(store)) return(sql_get(store, sql, params, call = call))
  kept_call(store, name, sql, params, call, DBI::dbFetch)
}

# Binds `params` to the kept statement `name` (prepared on first use) and
# finishes it with `finish`. A failure drops the lane, so that the next use
# starts from a fresh connection, and is reported as sql_run() reports it.
# A statement that found the store busy for longer than the busy timeout is
# tried again a few times with a growing pause, as a transaction's start is.
kept_call <- function(store, name, sql, params, call, finish, attempt = 1L) {
  lane <- store$lanes[[name]]
  tryCatch({
    if (is.null(lane)) lane <- open_lane(store, name, sql)
    DBI::dbBind(lane$statement, unname(params))
    finish(lane$statement)
  }, error = function(e) {
    close_lane(store, name)
    if (attempt < busy_attempts && busy_message(conditionMessage(e))) {
      busy_pause(attempt)
      return(kept_call(store, name, sql, params, call, finish, attempt + 1L))
    }
    abort_database(conditionMessage(e), call)
  }, warning = function(w) {
    close_lane(store, name)
    abort_database(conditionMessage(w), call)
  })
}

open_lane <- function(store, name, sql) {
  con <- DBI::dbConnect(RSQLite::SQLite(), store$path)
  lane <- list(con = con)
  store$lanes[[name]] <- lane
  for (setting in store$settings) DBI::dbExecute(con, setting)
  lane$statement <- DBI::dbSendStatement(con, sql)
  store$lanes[[name]] <- lane
  lane
}

close_lane <- function(store, name) {
  lane <- store$lanes[[name]]
  if (is.null(lane)) return(invisible(NULL))
  store$lanes[[name]] <- NULL
  if (!is.null(lane$statement)) try(DBI::dbClearResult(lane$statement), silent = TRUE)
  try(DBI::dbDisconnect(lane$con), silent = TRUE)
  invisible(NULL)
}

close_lanes <- function(store) {
  for (name in names(store$lanes)) close_lane(store, name)
  invisible(NULL)
}
