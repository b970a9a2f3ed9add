# Saves made with single statements outside a transaction: what another
# connection sees of them, and a row changed between reading and writing.

# Replaces the package's function `name` by `fn` until the calling test ends.
local_replaced <- function(name, fn, env = parent.frame()) {
  ns <- asNamespace("kq.seal")
  original <- get(name, envir = ns)
  unlockBinding(name, ns)
  assign(name, fn, envir = ns)
  withr::defer({
    assign(name, original, envir = ns)
    lockBinding(name, ns)
  }, envir = env)
  original
}

test_that("saves hold no read snapshot open and end with the store", {
  skip_without_store_backend()
  skip_if(store_backend() != "sqlite", "SQLite write-ahead log")
  key <- pickle_key()
  db <- new_store_db()
  store <- open_test_store(key, db)
  other <- open_test_store(key, db)
  alice <- account_new()
  bob <- account_new()
  account_generate_one_time_keys(bob, 2)
  peer <- account_identity_keys(bob)$curve25519
  otks <- account_one_time_keys(bob)
  mine <- olm_outbound_new(alice, peer, otks[[1]])
  room <- "!room:example.org"
  shared <- room_key_content(megolm_outbound_new(), room)
  store_save_olm_session(store, mine, peer)
  mine_id <- store_olm_sessions(store)$session_id
  store_save_inbound_session(store, megolm_inbound_new(shared), room)
  expect_identical(store_save_inbound_session(store, megolm_inbound_new(shared), room), "kept")

  # Another connection writes and checkpoints the whole log: no reader of
  # the first store holds an old snapshot that would stop it.
  store_save_olm_session(other, olm_outbound_new(alice, peer, otks[[2]]), peer)
  checkpoint <- DBI::dbGetQuery(other$con, "PRAGMA wal_checkpoint(TRUNCATE)")
  expect_identical(checkpoint$busy, 0L)
  expect_identical(checkpoint$log, 0L)
  # The first store sees that write, and its session, saved again after
  # it, comes first.
  theirs_id <- setdiff(store_olm_sessions(store, peer)$session_id, mine_id)
  expect_length(theirs_id, 1L)
  expect_identical(store_olm_sessions(store, peer)$session_id[[1]], theirs_id)
  store_save_olm_session(store, mine, peer)
  expect_identical(store_olm_sessions(other, peer)$session_id, c(mine_id, theirs_id))

  # Closing both stores closes every connection they opened: the last one
  # to close folds the log into the database and removes it.
  store_close(store)
  store_close(other)
  expect_false(file.exists(paste0(db$name, "-wal")))
})

test_that("an inbound row changed between reading and writing is decided again", {
  skip_without_store_backend()
  key <- pickle_key()
  db <- new_store_db()
  store <- open_test_store(key, db)
  other <- open_test_store(key, db)
  room <- "!room:example.org"
  copies <- inbound_copies()
  at0 <- copies$at0
  at1 <- copies$at1
  exported0 <- copies$exported0
  store_save_inbound_session(store, at1, room)

  # While the first store decides that the export (index 0) beats the copy
  # it read (index 1), another process saves the verified copy at index 0.
  interfered <- FALSE
  original <- local_replaced("merge_stored", function(...) {
    if (!interfered) {
      interfered <<- TRUE
      expect_identical(store_save_inbound_session(other, at0, room), "replaced")
    }
    original(...)
  })
  # The decision on the stale copy is not written: the verified copy stays.
  expect_identical(store_save_inbound_session(store, exported0, room), "kept")
  expect_true(interfered)
  facts <- store_inbound_sessions(store)
  expect_identical(facts$first_known_index, 0)
  expect_identical(facts$verified, TRUE)
})

test_that("a save that finds the store busy tries again, then reports it busy", {
  skip_without_store_backend()
  skip_if(store_backend() != "sqlite", "SQLite busy timeout")
  skip_on_os("windows")
  key <- pickle_key()
  db <- new_store_db()
  store <- open_test_store(key, db, busy_timeout = 0)
  dir <- withr::local_tempdir()
  flag <- function(name) file.path(dir, name)
  wait_for <- function(name) {
    for (i in 1:1500) if (file.exists(flag(name))) return(invisible()) else Sys.sleep(0.02)
    stop("no ", name, " after 30 seconds")
  }
  # Another process holds the write lock until told to let go, and then a
  # moment longer.
  child <- parallel::mcparallel({
    con <- DBI::dbConnect(RSQLite::SQLite(), db$name)
    DBI::dbExecute(con, "BEGIN IMMEDIATE")
    DBI::dbExecute(con, "INSERT INTO kq_store_meta (name, value) VALUES ('child', 'yes')")
    file.create(flag("locked"))
    wait_for("release")
    Sys.sleep(0.3)
    DBI::dbExecute(con, "COMMIT")
    DBI::dbDisconnect(con)
  }, silent = TRUE)
  # The child never waits past the test, whatever happens in it.
  withr::defer({
    file.create(flag("release"))
    parallel::mccollect(child)
  })
  wait_for("locked")
  alice <- account_new()
  bob <- account_new()
  account_generate_one_time_keys(bob, 1)
  peer <- account_identity_keys(bob)$curve25519
  session <- olm_outbound_new(alice, peer, account_one_time_keys(bob)[[1]])
  expect_error(store_save_olm_session(store, session, peer),
               class = "kq_seal_error_store_busy")
  file.create(flag("release"))
  # Saved once the other process committed: both writes are there.
  store_save_olm_session(store, session, peer)
  expect_identical(nrow(store_olm_sessions(store)), 1L)
  expect_identical(DBI::dbGetQuery(store$con, paste("SELECT value FROM kq_store_meta",
                                                    "WHERE name = 'child'"))$value, "yes")
})
