# The store's tables, their version, and the pickle key check. The schema
# is a list of steps: step n takes a store at version n - 1 to version n.
# A store records its version in kq_schema_version; opening it runs the
# steps it has not had yet, all in the opening transaction, so a store is
# never left half upgraded. New versions are new steps appended here;
# existing steps never change, since stores out there have run them.

schema_steps <- list(
  # Version 1: the account, Olm sessions, group sessions, seen messages.
  function(store, call) {
    statements <- c(
      "CREATE TABLE kq_store_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
      paste("CREATE TABLE kq_account (id INTEGER PRIMARY KEY CHECK (id = 1),",
            "curve25519 TEXT NOT NULL, ed25519 TEXT NOT NULL, pickle TEXT NOT NULL,",
            "updated_at DOUBLE PRECISION NOT NULL)"),
      paste("CREATE TABLE kq_olm_sessions (peer_key TEXT NOT NULL, session_id TEXT NOT NULL,",
            "pickle TEXT NOT NULL, created_at DOUBLE PRECISION NOT NULL,",
            "last_used DOUBLE PRECISION NOT NULL, PRIMARY KEY (peer_key, session_id))"),
      "CREATE INDEX kq_olm_sessions_by_use ON kq_olm_sessions (peer_key, last_used)",
      paste("CREATE TABLE kq_inbound_group_sessions (room_id TEXT NOT NULL,",
            "session_id TEXT NOT NULL, sender_key TEXT, signing_key TEXT,",
            "first_known_index DOUBLE PRECISION NOT NULL, verified INTEGER NOT NULL,",
            "pickle TEXT NOT NULL, updated_at DOUBLE PRECISION NOT NULL,",
            "PRIMARY KEY (room_id, session_id))"),
      paste("CREATE TABLE kq_outbound_group_sessions (room_id TEXT PRIMARY KEY,",
            "session_id TEXT NOT NULL, message_index DOUBLE PRECISION NOT NULL,",
            "pickle TEXT NOT NULL, created_at DOUBLE PRECISION NOT NULL,",
            "updated_at DOUBLE PRECISION NOT NULL)"),
      paste("CREATE TABLE kq_seen_messages (room_id TEXT NOT NULL, session_id TEXT NOT NULL,",
            "message_index DOUBLE PRECISION NOT NULL, event_id TEXT NOT NULL,",
            "origin_server_ts DOUBLE PRECISION,",
            "PRIMARY KEY (room_id, session_id, message_index))"))
    for (statement in statements) sql_run(store, statement, call = call)
  }
)

# The version a store's tables are at (0 for a database without them).
store_schema_version <- function(store, call = NULL) {
  if (!DBI::dbExistsTable(store$con, "kq_schema_version")) return(0L)
  as.integer(sql_get(store, "SELECT MAX(version) AS v FROM kq_schema_version", call = call)$v)
}

# Brings the store to the last version of `steps`. Runs inside the caller's
# transaction: a failing step leaves the version where it was.
upgrade_schema <- function(store, steps = schema_steps, call = NULL) {
  version <- store_schema_version(store, call)
  if (version > length(steps)) {
    kq_abort(sprintf(paste("the store's schema is version %d, newer than this version of",
                           "kq.seal knows (%d): update kq.seal."), version, length(steps)),
             "kq_seal_error_store", call = call)
  }
  if (version == 0L) {
    sql_run(store, "CREATE TABLE kq_schema_version (version INTEGER NOT NULL)", call = call)
    sql_run(store, "INSERT INTO kq_schema_version (version) VALUES (0)", call = call)
  }
  for (step in seq_len(length(steps) - version) + version) {
    steps[[step]](store, call)
    sql_run(store, "UPDATE kq_schema_version SET version = ?", list(step), call = call)
  }
  invisible(length(steps))
}

# Opens the store's schema: creates it in an empty database, checks the
# pickle key of an existing one before anything is written, and upgrades.
open_schema <- function(store, call) {
  existing <- store_schema_version(store, call) > 0L
  if (existing) check_store_key(store, call)
  upgrade_schema(store, call = call)
  if (!existing) {
    check <- pickle(megolm_keyring(), store_key(store))
    sql_run(store, "INSERT INTO kq_store_meta (name, value) VALUES ('key_check', ?)",
            list(check), call = call)
  }
}

# The key check is the pickle of an empty keyring made under the store's
# key when the store was created: only that key reads it.
check_store_key <- function(store, call) {
  check <- sql_get(store, "SELECT value FROM kq_store_meta WHERE name = 'key_check'",
                   call = call)$value
  readable <- length(check) == 1L &&
    !inherits(tryCatch(unpickle(check, store_key(store), "keyring"), kq_seal_error = identity),
              "condition")
  if (!readable) {
    kq_abort("the pickle key is not this store's key (or the store's key check is damaged).",
             "kq_seal_error_pickle", call = call)
  }
}
