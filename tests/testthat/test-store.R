# The crypto store: what it keeps, its schema, its key, damaged rows.

test_that("a store keeps the account and every kind of session across reopening", {
  skip_without_store_backend()
  key <- pickle_key()
  db <- new_store_db()
  store <- open_test_store(key, db)
  bot <- store_device(store, n = 3)
  alice <- account_new()
  alice_key <- account_identity_keys(alice)$curve25519
  otks <- account_one_time_keys(bot$account)
  # Three sessions with one peer: the last saved comes first.
  sessions <- lapply(otks, function(k) olm_outbound_new(alice, bot$keys$curve25519, k))
  for (s in rev(sessions)) store_save_olm_session(store, s, alice_key)
  outbound <- megolm_outbound_new()
  megolm_encrypt(outbound, "advance to index 1")
  store_save_outbound_session(store, outbound, "!room:example.org")
  inbound <- megolm_inbound_new(room_key_content(outbound, "!room:example.org"))
  store_save_inbound_session(store, inbound, "!room:example.org", sender_key = alice_key)
  store_close(store)

  again <- open_test_store(key, db)
  expect_identical(account_identity_keys(store_load_account(again)), bot$keys)
  expect_identical(names(account_one_time_keys(store_load_account(again))), names(otks))
  loaded <- store_load_olm_sessions(again, alice_key)
  expect_length(loaded, 3L)
  # Same sessions in most-recently-used order: each decrypts its own message.
  for (i in seq_along(sessions)) {
    expect_identical(.Call(kq.seal:::.kqc_olm_session_keys$address, loaded[[i]]$handle),
                     .Call(kq.seal:::.kqc_olm_session_keys$address, sessions[[i]]$handle))
  }
  listing <- store_olm_sessions(again)
  expect_identical(listing$session_id, vapply(loaded, kq.seal:::olm_session_id, ""))
  expect_true(all(diff(as.numeric(listing$last_used)) < 0))

  out <- store_load_outbound_session(again, "!room:example.org")
  expect_identical(megolm_outbound_info(out)$message_index, 1L)
  expect_identical(megolm_outbound_info(out)$session_id, megolm_outbound_info(outbound)$session_id)
  reader <- store_load_inbound_session(again, "!room:example.org",
                                       megolm_outbound_info(outbound)$session_id)
  expect_identical(rawToChar(megolm_decrypt(reader, megolm_encrypt(outbound, "hi"))$plaintext),
                   "hi")
  expect_identical(reader$room_id, "!room:example.org")
  facts <- store_inbound_sessions(again)
  expect_identical(facts$sender_key, alice_key)
  expect_identical(facts$first_known_index, 1)
  expect_true(facts$verified)
  expect_null(store_load_outbound_session(again, "!other:example.org"))
  expect_null(store_load_inbound_session(again, "!other:example.org", facts$session_id))
  expect_length(store_load_olm_sessions(again, account_identity_keys(account_new())$curve25519), 0L)
})

test_that("inbound sessions keep the better copy, one at a time and from a keyring", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  room <- "!room:example.org"
  copies <- inbound_copies()
  at0 <- copies$at0
  at1 <- copies$at1
  exported0 <- copies$exported0
  cases <- list(
    list(session = at1, outcome = "added", first = 1, verified = TRUE),
    list(session = exported0, outcome = "replaced", first = 0, verified = FALSE),
    list(session = at1, outcome = "kept", first = 0, verified = FALSE),
    list(session = at0, outcome = "replaced", first = 0, verified = TRUE),
    list(session = exported0, outcome = "kept", first = 0, verified = TRUE))
  for (case in cases) {
    expect_identical(store_save_inbound_session(store, case$session, room), case$outcome)
    facts <- store_inbound_sessions(store)
    expect_identical(facts$first_known_index, case$first)
    expect_identical(facts$verified, case$verified)
  }

  # A keyring goes in through the same rule, in one call, and comes back.
  other <- megolm_outbound_new()
  keys <- megolm_keyring()
  keyring_add(keys, exported0, room)
  hops <- account_identity_keys(account_new())$curve25519
  keyring_add(keys, megolm_inbound_new(megolm_outbound_info(other)$session_key), "!b:example.org",
              forwarding_chain = hops, shared_history = TRUE)
  imported <- store_import_keys(store, keys)
  expect_identical(imported$outcome[imported$room_id == room], "kept")
  expect_identical(imported$outcome[imported$room_id == "!b:example.org"], "added")
  loaded <- store_keyring(store)
  expect_identical(keyring_sessions(loaded)$verified, c(TRUE, TRUE))
  b_listing <- keyring_sessions(store_keyring(store, "!b:example.org"))
  expect_identical(b_listing$room_id, "!b:example.org")
  # What a key export needs of the session's origin comes back too.
  expect_identical(b_listing$forwarding_chain, list(hops))
  expect_identical(b_listing$shared_history, TRUE)
  events <- room_events_from(other, "!b:example.org", c("x", "y"))
  expect_identical(decrypt_room_events(events, loaded)$body, c("x", "y"))
})

test_that("an outbound session is replaced by a new one but never by an older copy", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  room <- "!room:example.org"
  first <- megolm_outbound_new()
  key <- pickle_key()
  old_copy <- unpickle(pickle(first, key), key, "megolm_outbound")
  store_save_outbound_session(store, first, room)
  megolm_encrypt(first, "m0")
  store_save_outbound_session(store, first, room)
  before <- store_snapshot(store)
  expect_error(store_save_outbound_session(store, old_copy, room), "older copy",
               class = "kq_seal_error_store")
  expect_identical(store_snapshot(store), before)
  second <- megolm_outbound_new()
  store_save_outbound_session(store, second, room)
  expect_identical(store_outbound_sessions(store)$session_id,
                   megolm_outbound_info(second)$session_id)
})

test_that("the schema is created at the last version and upgraded step by step", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  expect_identical(kq.seal:::store_schema_version(store), length(kq.seal:::schema_steps))
  steps <- kq.seal:::schema_steps
  # A store of the current version meets a build that knows one more step.
  newer <- c(steps, function(store, call) {
    kq.seal:::sql_run(store, "ALTER TABLE kq_seen_messages ADD COLUMN sender TEXT")
  })
  # A step that fails leaves the store at its version, with nothing of it.
  failing <- c(newer, function(store, call) kq.seal:::sql_run(store, "NOT SQL"))
  expect_error(kq.seal:::in_transaction(store, kq.seal:::upgrade_schema(store, failing), NULL),
               class = "kq_seal_error_store")
  expect_identical(kq.seal:::store_schema_version(store), length(steps))
  expect_false("sender" %in% DBI::dbListFields(store$con, "kq_seen_messages"))

  kq.seal:::in_transaction(store, kq.seal:::upgrade_schema(store, newer), NULL)
  expect_identical(kq.seal:::store_schema_version(store), length(newer))
  expect_true("sender" %in% DBI::dbListFields(store$con, "kq_seen_messages"))
  # That store is now newer than this build: opening it is refused.
  expect_error(kq.seal:::in_transaction(store, kq.seal:::open_schema(store, NULL), NULL),
               "newer than this version", class = "kq_seal_error_store")
})

test_that("a wrong pickle key opens nothing and changes nothing", {
  skip_without_store_backend()
  key <- pickle_key()
  db <- new_store_db()
  store <- open_test_store(key, db)
  store_device(store)
  store_save_outbound_session(store, megolm_outbound_new(), "!room:example.org")
  before <- store_snapshot(store)
  expect_error(open_test_store(pickle_key(), db), "not this store's key",
               class = "kq_seal_error_pickle")
  expect_identical(store_snapshot(store), before)
  expect_false(grepl(paste(as.character(key), collapse = ""),
                     paste(unlist(before), collapse = " "), fixed = TRUE))
})

test_that("a damaged row is reported with its key while the rest still loads", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  bot <- store_device(store, n = 2)
  alice <- account_new()
  alice_key <- account_identity_keys(alice)$curve25519
  for (otk in account_one_time_keys(bot$account)) {
    store_save_olm_session(store, olm_outbound_new(alice, bot$keys$curve25519, otk), alice_key)
  }
  rooms <- c("!a:example.org", "!b:example.org")
  shared <- lapply(rooms, function(room) room_key_content(megolm_outbound_new(), room))
  for (i in 1:2) store_save_inbound_session(store, megolm_inbound_new(shared[[i]]), rooms[[i]])
  damage <- function(table, where, value) {
    DBI::dbExecute(store$con, sprintf("UPDATE %s SET pickle = '%s' WHERE %s", table, value,
                                      where))
  }
  bad_session <- store_olm_sessions(store)$session_id[[1]]
  damage("kq_olm_sessions", sprintf("session_id = '%s'", bad_session), "AAAA")
  bad_room <- store_inbound_sessions(store, "!a:example.org")
  # Another key's pickle of a real object is damaged as well, for this store.
  damage("kq_inbound_group_sessions", "room_id = '!a:example.org'",
         pickle(megolm_keyring(), pickle_key()))

  expect_warning(sessions <- store_load_olm_sessions(store, alice_key), bad_session, fixed = TRUE,
                 class = "kq_seal_warning_damaged_row")
  expect_length(sessions, 1L)
  expect_warning(keys <- store_keyring(store), bad_room$session_id, fixed = TRUE,
                 class = "kq_seal_warning_damaged_row")
  expect_identical(keyring_sessions(keys)$room_id, "!b:example.org")
  err <- expect_error(store_load_inbound_session(store, "!a:example.org", bad_room$session_id),
                      class = "kq_seal_error_pickle")
  expect_match(err$key, bad_room$session_id, fixed = TRUE)
  # A damaged stored copy is not silently written over.
  expect_error(store_save_inbound_session(store, megolm_inbound_new(shared[[1]]), rooms[[1]]),
               class = "kq_seal_error_pickle")
  damage("kq_account", "id = 1", "AAAA")
  err <- expect_error(store_load_account(store), "account", class = "kq_seal_error_pickle")
  expect_identical(err$key, "account")
})

test_that("a store refuses another device's account unless told to replace it", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  first <- store_device(store)
  expect_error(store_save_account(store, account_new()), "another device",
               class = "kq_seal_error_store")
  expect_identical(account_identity_keys(store_load_account(store)), first$keys)
  other <- account_new()
  store_save_account(store, other, replace = TRUE)
  expect_identical(account_identity_keys(store_load_account(store)),
                   account_identity_keys(other))
})

test_that("a store prints public facts only and refuses wrong arguments", {
  skip_without_store_backend()
  key <- pickle_key()
  store <- open_test_store(key)
  store_device(store)
  text <- paste(format(store), collapse = "\n")
  expect_match(text, "Olm sessions: +0")
  expect_match(text, "schema version: +1")
  for (form in list(as.character(key), paste(as.character(key), collapse = ""),
                    base64_text(unclass(key)))) {
    expect_false(any(grepl(form[[1]], text, fixed = TRUE)))
  }
  expect_output(print(store), "account: +yes")
  cases <- list(
    list(quote(crypto_store(1, key)), "db"),
    list(quote(crypto_store(tempfile(), as.raw(1:3))), "pickle_key"),
    list(quote(crypto_store(tempfile(), key, durability = "off")), "durability"),
    list(quote(store_save_account(list(), account_new())), "store"),
    list(quote(store_save_account(store, megolm_outbound_new())), "account"),
    list(quote(store_keyring(store, NA_character_)), "room_id"),
    list(quote(store_mark_seen(store, "!r", "s", -1, "$e")), "message_index"))
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "kq_seal_error_argument")
    expect_identical(err$arg, case[[2]])
  }
  store_close(store)
  expect_match(format(store)[[2]], "closed")
  expect_error(store_load_account(store), "closed", class = "kq_seal_error_store")
})
