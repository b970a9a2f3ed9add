# The database the store tests run on. By default each test gets a fresh
# SQLite file; with KQ_SEAL_TEST_POSTGRES set (as `make check-postgres` sets
# it, to "host port user") each test gets a fresh database on that
# PostgreSQL server instead, and the same tests run there.

store_backend <- function() {
  if (nzchar(Sys.getenv("KQ_SEAL_TEST_POSTGRES"))) "postgres" else "sqlite"
}

skip_without_store_backend <- function() {
  skip_if_not_installed("DBI")
  skip_if_not_installed("withr")
  if (store_backend() == "sqlite") skip_if_not_installed("RSQLite") else
    skip_if_not_installed("RPostgreSQL")
}

postgres_server <- function() {
  parts <- strsplit(Sys.getenv("KQ_SEAL_TEST_POSTGRES"), " ", fixed = TRUE)[[1]]
  list(host = parts[[1]], port = as.integer(parts[[2]]), user = parts[[3]])
}

postgres_connect <- function(dbname) {
  server <- postgres_server()
  DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = server$host, port = server$port,
                 user = server$user, dbname = dbname)
}

# A new empty database, dropped when the calling test ends: a description
# that child processes can open too (`kind` and `name`: a file path or a
# database name).
new_store_db <- function(env = parent.frame()) {
  if (store_backend() == "sqlite") {
    path <- tempfile("store-", fileext = ".sqlite")
    withr::defer(unlink(paste0(path, c("", "-wal", "-shm"))), envir = env)
    return(list(kind = "sqlite", name = path))
  }
  name <- sprintf("kq_test_%s", paste(sample(c(letters, 0:9), 12, TRUE), collapse = ""))
  admin <- postgres_connect("postgres")
  DBI::dbExecute(admin, sprintf("CREATE DATABASE %s", name))
  DBI::dbDisconnect(admin)
  withr::defer({
    admin <- postgres_connect("postgres")
    DBI::dbExecute(admin, sprintf("DROP DATABASE IF EXISTS %s WITH (FORCE)", name))
    DBI::dbDisconnect(admin)
  }, envir = env)
  list(kind = "postgres", name = name)
}

# A store on `db` (a new database when not given), closed (and its
# PostgreSQL connection ended) when the calling test ends.
open_test_store <- function(key, db = new_store_db(env), env = parent.frame(), ...) {
  force(db)
  store <- if (db$kind == "sqlite") {
    crypto_store(db$name, key, ...)
  } else {
    con <- postgres_connect(db$name)
    withr::defer(DBI::dbDisconnect(con), envir = env)
    crypto_store(con, key, ...)
  }
  withr::defer(if (!is.null(store$con)) store_close(store), envir = env, priority = "first")
  store
}

# Every table of the store as data frames, for comparing before and after.
store_snapshot <- function(store) {
  tables <- c("kq_schema_version", "kq_store_meta", "kq_account", "kq_olm_sessions",
              "kq_inbound_group_sessions", "kq_outbound_group_sessions", "kq_seen_messages")
  sapply(tables, function(t) {
    rows <- DBI::dbGetQuery(store$con, paste("SELECT * FROM", t))
    rows[do.call(order, unname(as.list(rows))), , drop = FALSE]
  }, simplify = FALSE)
}

# Makes the database refuse updates of `table` (as a full disk or a lost
# connection would), until the returned function is called.
refuse_updates <- function(store, table) {
  con <- store$con
  if (store$backend == "sqlite") {
    DBI::dbExecute(con, sprintf(paste("CREATE TRIGGER kq_test_refuse BEFORE UPDATE ON %s",
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"), table))
    return(function() DBI::dbExecute(con, "DROP TRIGGER kq_test_refuse"))
  }
  DBI::dbExecute(con, paste("CREATE OR REPLACE FUNCTION kq_test_refuse() RETURNS trigger AS",
                            "$$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql"))
  DBI::dbExecute(con, sprintf(paste("CREATE TRIGGER kq_test_refuse BEFORE UPDATE ON %s",
                                    "FOR EACH ROW EXECUTE FUNCTION kq_test_refuse()"), table))
  function() DBI::dbExecute(con, sprintf("DROP TRIGGER kq_test_refuse ON %s", table))
}

# A device in a store: the account saved with `n` one-time keys.
store_device <- function(store, n = 1) {
  account <- account_new()
  account_generate_one_time_keys(account, n)
  store_save_account(store, account)
  list(account = account, keys = account_identity_keys(account))
}

# Alice (in memory) starts a session with the stored device and sends it a
# to-device event: a pre-key message, returned with her session.
prekey_event_to <- function(alice, device, otk = account_one_time_keys(device$account)[[1]],
                            content = list(n = 1)) {
  session <- olm_outbound_new(alice, device$keys$curve25519, otk)
  sent <- olm_encrypt_event(session, alice, "@alice:example.org", "@bot:example.org",
                            device$keys, "m.dummy", content)
  list(session = session, content = sent)
}

# The Megolm room events a sender makes with `outbound` (one per body).
room_events_from <- function(outbound, room, bodies, first_id = 1L) {
  lapply(seq_along(bodies), function(i) {
    list(event_id = sprintf("$e%d", first_id + i - 1L), room_id = room,
         sender = "@alice:example.org", origin_server_ts = 1700000000000 + first_id + i,
         content = megolm_encrypt_event(outbound, room, "m.room.message",
                                        list(msgtype = "m.text", body = bodies[[i]])))
  })
}

# Three copies of one inbound group session: from index 0 and from index 1
# (both made from the session key, so their signing key is verified), and
# an export from index 0 (unverified).
inbound_copies <- function() {
  outbound <- megolm_outbound_new()
  at0 <- megolm_inbound_new(megolm_outbound_info(outbound)$session_key)
  megolm_encrypt(outbound, "one")
  at1 <- megolm_inbound_new(megolm_outbound_info(outbound)$session_key)
  list(at0 = at0, at1 = at1, exported0 = megolm_inbound_import(megolm_inbound_export(at0)))
}
