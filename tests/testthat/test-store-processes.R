# Several processes on one store: a process killed at random moments, and
# two processes writing at once. The child processes are forks of this R
# process (parallel::mcparallel()), so that each starts in milliseconds;
# each opens the store with a connection of its own, and everything the
# parent reads back it appends to files in a directory of its own, one line
# per finished operation, written after the operation has returned.

# Opens the test database as a child process does.
child_store <- function(db, key) {
  if (db$kind == "sqlite") return(crypto_store(db$name, key))
  crypto_store(postgres_connect(db$name), key)
}

# A line ends in "ok": a line cut short by a kill is not read. The line is
# one string, written at once (cat() writes each of several arguments by
# itself), and no other process appends to the file, so a kill can cut
# short only the last line of a child's log.
log_line <- function(dir, file, ...) {
  cat(paste(..., "ok\n"), file = file.path(dir, file), append = TRUE)
}

encrypt_logged <- function(store, dir) {
  sent <- store_megolm_encrypt_event(store, "!room:example.org", "m.room.message",
                                     list(body = "tick"))
  log_line(dir, "megolm", megolm_message_info(sent$ciphertext)$message_index, sent$ciphertext)
}

# The crash test's child: decrypts the pre-key events the store has no
# session for yet, each followed by a Megolm encryption, then goes on
# encrypting until it is killed.
crash_loop <- function(db, key, dir, events) {
  store <- child_store(db, key)
  for (event in events) {
    if (event$session_id %in% store_olm_sessions(store, event$peer_key)$session_id) next
    store_olm_decrypt_event(store, event$content, "@alice:example.org", "@bot:example.org",
                            sender_ed25519 = event$ed25519)
    log_line(dir, "olm", event$session_id)
    encrypt_logged(store, dir)
  }
  repeat encrypt_logged(store, dir)
}

# The two-writer test's child: `count` encryptions with the room's shared
# outbound session, each followed by a seen message of its own.
writer_loop <- function(db, key, dir, id, count) {
  store <- child_store(db, key)
  for (i in seq_len(count)) {
    encrypt_logged(store, dir)
    store_mark_seen(store, "!seen:example.org", id, i, paste0("$", id, i))
  }
  store_close(store)
  "done"
}

start_child <- function(expr) parallel::mcparallel(expr, silent = TRUE)

# The complete lines of the logs `file` of the children whose directories
# are `dirs`, in order, split into fields ("ok" dropped).
log_fields <- function(dirs, file) {
  lines <- lapply(file.path(dirs, file), function(path) {
    if (!file.exists(path)) return(character())
    lines <- readLines(path, warn = FALSE)
    complete <- grepl(" ok$", lines)
    if (!all(utils::head(complete, -1L))) stop("a line before the end of ", path, " is cut short")
    lines[complete]
  })
  lapply(strsplit(unlist(lines, use.names = FALSE), " ", fixed = TRUE), function(f) f[-length(f)])
}

logged_count <- function(dir) length(log_fields(dir, "megolm"))

# The log directory in `dir` of the `n`-th child, made empty.
child_dir <- function(dir, n) {
  path <- file.path(dir, sprintf("child-%03d", n))
  dir.create(path)
  path
}

# What must hold of the crash test's store whenever no child runs: every
# row loads; the one-time keys the account has lost are exactly those of the
# sessions made from pre-key messages; the room's stored message index is
# past every index a child handed out, and no index was handed out twice.
# `dirs`: the log directories of every child so far.
crash_problems <- function(db, key, dirs, otks) {
  store <- open_test_store(key, db, env = environment())
  problems <- character()
  note <- function(ok, what) if (!isTRUE(ok)) problems <<- c(problems, what)
  account <- store_load_account(store)
  listing <- store_olm_sessions(store)
  sessions <- if (nrow(listing)) {
    tryCatch(store_load_olm_sessions(store, listing$peer_key[[1]]), warning = function(w) NULL)
  }
  note(length(sessions) == nrow(listing), "an Olm session row does not load")
  used <- vapply(sessions, function(s) {
    kq.seal:::unpadded(.Call(kq.seal:::.kqc_olm_session_keys$address, s$handle)$one_time_key)
  }, "")
  gone <- setdiff(unlist(otks), unlist(account_one_time_keys(account)))
  note(setequal(kq.seal:::unpadded(gone), used), "one-time keys and sessions disagree")
  outbound <- store_load_outbound_session(store, "!room:example.org")
  indices <- as.integer(vapply(log_fields(dirs, "megolm"), `[[`, "", 1L))
  note(!anyDuplicated(indices), "a Megolm index was handed out twice")
  note(all(indices < megolm_outbound_info(outbound)$message_index),
       "the stored Megolm index is behind one handed out")
  problems
}

test_that("a process killed at random moments leaves the store whole", {
  skip_without_store_backend()
  skip_on_os("windows")
  seed <- sample.int(1e6, 1)
  set.seed(seed)
  message("store crash test seed: ", seed)
  key <- pickle_key()
  db <- new_store_db()
  dir <- withr::local_tempdir()
  store <- open_test_store(key, db)
  bot <- store_device(store, n = 100)
  otks <- account_one_time_keys(bot$account)
  room <- "!room:example.org"
  outbound <- megolm_outbound_new()
  store_save_outbound_session(store, outbound, room)
  reader <- megolm_inbound_new(room_key_content(outbound, room))
  store_close(store)

  alice <- account_new()
  alice_keys <- account_identity_keys(alice)
  prekeys <- lapply(otks, function(otk) prekey_event_to(alice, bot, otk))
  events <- lapply(prekeys, function(p) {
    list(content = p$content, peer_key = alice_keys$curve25519, ed25519 = alice_keys$ed25519,
         session_id = kq.seal:::olm_session_id(p$session))
  })

  kills <- 0L
  problems <- character()
  dirs <- character()
  while (kills < 20L) {
    dirs <- c(dirs, child_dir(dir, kills + 1L))
    child <- start_child(crash_loop(db, key, dirs[[length(dirs)]], events))
    # Killed at a random moment once it is at work (after its first
    # operation, so that kills do not all land in start-up).
    deadline <- Sys.time() + 60
    while (logged_count(dirs[[length(dirs)]]) == 0L && Sys.time() < deadline) Sys.sleep(0.005)
    Sys.sleep(stats::runif(1, 0, 0.05))
    tools::pskill(child$pid, tools::SIGKILL)
    # A killed child delivers no result (and mccollect() warns so); a child
    # that failed on its own delivers its error.
    outcome <- suppressWarnings(parallel::mccollect(child, wait = TRUE))
    expect_false(inherits(outcome[[1]], "try-error"), info = format(outcome[[1]]))
    kills <- kills + 1L
    problems <- c(problems, crash_problems(db, key, dirs, otks))
  }
  expect_identical(unique(problems), character())
  expect_gt(length(log_fields(dirs, "olm")), 0L)

  # The peers still talk: Alice's next message on her first session, the
  # device's answer over its latest session, the room's latest message.
  store <- open_test_store(key, db)
  first <- prekeys[[1]]$session
  again <- olm_encrypt_event(first, alice, "@alice:example.org", "@bot:example.org", bot$keys,
                             "m.dummy", list(again = TRUE))
  got <- store_olm_decrypt_event(store, again, "@alice:example.org", "@bot:example.org",
                                 sender_ed25519 = alice_keys$ed25519)
  expect_identical(got$content, list(again = TRUE))
  answer <- store_olm_encrypt_event(store, "@bot:example.org", "@alice:example.org", alice_keys,
                                    "m.dummy", list(answer = TRUE))
  back <- olm_decrypt_event(alice, lapply(prekeys, `[[`, "session"), answer, "@bot:example.org",
                            "@alice:example.org", sender_ed25519 = bot$keys$ed25519)
  expect_identical(back$content, list(answer = TRUE))
  last <- store_megolm_encrypt_event(store, room, "m.room.message", list(body = "after"))
  expect_identical(megolm_decrypt_event(reader, last, room)$content$body, "after")
  handed_out <- log_fields(dirs, "megolm")
  expect_identical(megolm_decrypt_event(reader, list(algorithm = "m.megolm.v1.aes-sha2",
                                                     ciphertext = handed_out[[1]][[2]],
                                                     session_id = last$session_id),
                                        room)$content$body, "tick")
})

test_that("two processes writing at once lose nothing", {
  skip_without_store_backend()
  skip_on_os("windows")
  key <- pickle_key()
  db <- new_store_db()
  store <- open_test_store(key, db)
  room <- "!room:example.org"
  store_save_outbound_session(store, megolm_outbound_new(), room)
  store_close(store)
  count <- 1000L
  dirs <- c(withr::local_tempdir(), withr::local_tempdir())
  children <- lapply(seq_along(dirs), function(i) {
    start_child(writer_loop(db, key, dirs[[i]], paste0("writer", i), count))
  })
  outcomes <- parallel::mccollect(children, wait = TRUE)
  expect_identical(unname(unlist(lapply(outcomes, format))), c("done", "done"))
  store <- open_test_store(key, db)
  # Every encryption moved the one shared session on: no index was handed
  # out twice, none was lost, and every seen message of both is there.
  indices <- unlist(lapply(dirs, function(d) {
    as.integer(vapply(log_fields(d, "megolm"), `[[`, "", 1L))
  }))
  expect_identical(sort(indices), seq.int(0L, 2L * count - 1L))
  expect_identical(store_outbound_sessions(store)$message_index, 2 * count)
  seen <- store_seen_messages(store, "!seen:example.org")
  expect_identical(as.vector(table(seen$session_id)), c(count, count))
})

test_that("a process forked while a store is open keeps off its file", {
  skip_without_store_backend()
  skip_on_os("windows")
  skip_if(store_backend() != "sqlite", "SQLite file locks")
  key <- pickle_key()
  db <- new_store_db()
  room <- "!room:example.org"
  store <- open_test_store(key, db)
  store_save_outbound_session(store, megolm_outbound_new(), room)
  encrypt <- function(s) store_megolm_encrypt_event(s, room, "m.room.message", list())

  # A child forked now has a copy of the parent's connection, and would
  # take the locks SQLite remembers for it as held by itself too: it may
  # use neither that store nor one of its own on the file. (Were its own
  # store let in, its encryptions would go to a log that the parent,
  # closing last as far as the locks show, deletes: indices handed out
  # again.)
  child <- start_child(list(
    inherited = tryCatch(encrypt(store), error = identity),
    printed = format(store),
    own = tryCatch(encrypt(crypto_store(db$name, key)), error = identity)))
  outcome <- parallel::mccollect(child)[[1]]
  expect_s3_class(outcome$inherited, "kq_seal_error_store")
  expect_match(conditionMessage(outcome$inherited), "opened by another process")
  expect_identical(outcome$printed[[2]], "  (opened by another process)")
  expect_s3_class(outcome$own, "kq_seal_error_store")
  expect_match(conditionMessage(outcome$own), "forked from", fixed = TRUE)

  # The parent's store goes on; once it is closed, a child forked then
  # opens the file as any process does, and what it hands out stays.
  expect_identical(megolm_message_info(encrypt(store)$ciphertext)$message_index, 0L)
  store_close(store)
  child <- start_child({
    own <- crypto_store(db$name, key)
    indices <- vapply(1:3, function(i) megolm_message_info(encrypt(own)$ciphertext)$message_index, 0)
    store_close(own)
    indices
  })
  expect_identical(parallel::mccollect(child)[[1]], c(1, 2, 3))
  store <- open_test_store(key, db)
  expect_identical(store_outbound_sessions(store)$message_index, 4)
})
