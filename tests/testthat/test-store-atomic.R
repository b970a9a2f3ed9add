# Operations through the store: each one transaction, saved before it
# returns; store_transaction() for the user's own steps; the replay check.

test_that("a pre-key event creates and saves the session and the account together", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  bot <- store_device(store, n = 2)
  alice <- account_new()
  alice_keys <- account_identity_keys(alice)
  first <- prekey_event_to(alice, bot, content = list(n = 1))
  got <- store_olm_decrypt_event(store, first$content, "@alice:example.org", "@bot:example.org",
                                 sender_ed25519 = alice_keys$ed25519)
  expect_true(got$new_session)
  expect_identical(got$content, list(n = 1L))
  # The account in the store no longer holds the used one-time key.
  expect_length(account_one_time_keys(store_load_account(store)), 1L)
  expect_identical(store_olm_sessions(store)$peer_key, alice_keys$curve25519)

  # The stored session answers, and Alice's next (normal) message decrypts.
  reply <- store_olm_encrypt_event(store, "@bot:example.org", "@alice:example.org", alice_keys,
                                   "m.dummy", list(r = 1))
  back <- olm_decrypt_event(alice, first$session, reply, "@bot:example.org", "@alice:example.org",
                            sender_ed25519 = bot$keys$ed25519)
  expect_identical(back$content, list(r = 1L))
  normal <- olm_encrypt_event(first$session, alice, "@alice:example.org", "@bot:example.org",
                              bot$keys, "m.dummy", list(n = 2))
  expect_identical(normal$ciphertext[[1]]$type, 1L)
  got <- store_olm_decrypt_event(store, normal, "@alice:example.org", "@bot:example.org",
                                 sender_ed25519 = alice_keys$ed25519)
  expect_false(got$new_session)
  expect_identical(got$content, list(n = 2L))
})

test_that("an operation that fails, or whose save fails, changes nothing", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  bot <- store_device(store, n = 1)
  alice <- account_new()
  alice_keys <- account_identity_keys(alice)
  sent <- prekey_event_to(alice, bot)

  before <- store_snapshot(store)
  # Decrypted, then refused by the payload check (it names another recipient).
  expect_error(store_olm_decrypt_event(store, sent$content, "@alice:example.org",
                                       "@mallory:example.org",
                                       sender_ed25519 = alice_keys$ed25519),
               class = "kq_seal_error_authentication")
  expect_identical(store_snapshot(store), before)
  # Decrypted and checked, but the account cannot be saved: no session either.
  allow <- refuse_updates(store, "kq_account")
  expect_error(store_olm_decrypt_event(store, sent$content, "@alice:example.org",
                                       "@bot:example.org", sender_ed25519 = alice_keys$ed25519),
               "refused", class = "kq_seal_error_store")
  allow()
  expect_identical(store_snapshot(store), before)
  got <- store_olm_decrypt_event(store, sent$content, "@alice:example.org", "@bot:example.org",
                                 sender_ed25519 = alice_keys$ed25519)
  expect_true(got$new_session)

  # Encryption whose save fails hands out no ciphertext and moves nothing.
  room <- "!room:example.org"
  store_save_outbound_session(store, megolm_outbound_new(), room)
  store_megolm_encrypt_event(store, room, "m.room.message", list(body = "0"))
  cases <- list(
    list(table = "kq_outbound_group_sessions",
         run = function() store_megolm_encrypt_event(store, room, "m.room.message",
                                                     list(body = "1"))),
    list(table = "kq_olm_sessions",
         run = function() store_olm_encrypt_event(store, "@bot:example.org",
                                                  "@alice:example.org", alice_keys, "m.dummy",
                                                  list())))
  for (case in cases) {
    before <- store_snapshot(store)
    allow <- refuse_updates(store, case$table)
    result <- "unset"
    expect_error(result <- case$run(), "refused", class = "kq_seal_error_store")
    allow()
    expect_identical(result, "unset")
    expect_identical(store_snapshot(store), before)
  }
  expect_identical(store_outbound_sessions(store)$message_index, 1)
  sent <- store_megolm_encrypt_event(store, room, "m.room.message", list(body = "1"))
  expect_identical(megolm_message_info(sent$ciphertext)$message_index, 1L)
  expect_identical(store_outbound_sessions(store)$message_index, 2)
})

test_that("operations name what the store lacks", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  keys <- account_identity_keys(account_new())
  expect_error(store_olm_outbound_new(store, keys$curve25519, keys$curve25519), "no account",
               class = "kq_seal_error_store_missing")
  store_device(store)
  expect_error(store_olm_encrypt_event(store, "@a:x", "@b:x", keys, "m.dummy", list()),
               "no Olm session", class = "kq_seal_error_store_missing")
  expect_error(store_megolm_encrypt_event(store, "!r:x", "m.room.message", list()),
               "no outbound group session", class = "kq_seal_error_store_missing")
})

test_that("store_transaction() commits together, rolls back together, and nests", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  rooms <- function() sort(store_outbound_sessions(store)$room_id)
  save_room <- function(room) store_save_outbound_session(store, megolm_outbound_new(), room)

  value <- store_transaction(store, {
    save_room("!a")
    save_room("!b")
    "done"
  })
  expect_identical(value, "done")
  expect_identical(rooms(), c("!a", "!b"))

  # The original condition comes back, class and fields unchanged.
  failure <- errorCondition("user failure", class = "my_failure", data = 42)
  err <- expect_error(store_transaction(store, {
    save_room("!c")
    stop(failure)
  }), class = "my_failure")
  expect_identical(err$data, 42)
  expect_identical(rooms(), c("!a", "!b"))

  # A nested failure caught inside undoes only the nested part.
  store_transaction(store, {
    save_room("!d")
    tryCatch(store_transaction(store, {
      save_room("!e")
      stop("inner")
    }), error = function(e) NULL)
    save_room("!f")
  })
  expect_identical(rooms(), c("!a", "!b", "!d", "!f"))
  # A failure of the outer one undoes the nested parts it committed.
  expect_error(store_transaction(store, {
    store_transaction(store, save_room("!g"))
    stop("outer")
  }), "outer")
  expect_identical(rooms(), c("!a", "!b", "!d", "!f"))
  expect_identical(store$depth, 0L)
})

test_that("the replay check holds across batches and for events marked one by one", {
  skip_without_store_backend()
  store <- open_test_store(pickle_key())
  room <- "!room:example.org"
  outbound <- megolm_outbound_new()
  store_save_inbound_session(store, megolm_inbound_new(room_key_content(outbound, room)), room)
  events <- room_events_from(outbound, room, c("a", "b", "c"))
  first <- store_decrypt_room_events(store, events[1:2])
  expect_identical(first$body, c("a", "b"))
  expect_identical(first$replayed, c(FALSE, FALSE))

  # The same events again are not replays; another event id or timestamp at
  # a seen index is, in a later batch as within one.
  renamed <- events[[1]]
  renamed$event_id <- "$other"
  restamped <- events[[2]]
  restamped$origin_server_ts <- 1
  again <- store_decrypt_room_events(store, list(events[[1]], renamed, restamped, events[[3]],
                                                 events[[3]]))
  expect_identical(again$replayed, c(FALSE, TRUE, TRUE, FALSE, FALSE))
  seen <- store_seen_messages(store)
  expect_identical(seen$message_index, c(0, 1, 2))
  expect_identical(seen$event_id, c("$e1", "$e2", "$e3"))

  session_id <- megolm_outbound_info(outbound)$session_id
  marked <- store_mark_seen(store, rep(room, 3), rep(session_id, 3), c(0, 3, 3),
                            c("$e1", "$x", "$y"), c(events[[1]]$origin_server_ts, NA, NA))
  expect_identical(marked, c(FALSE, FALSE, TRUE))
  # An undecryptable event is not recorded.
  broken <- events[[3]]
  broken$content$ciphertext <- "AAAA"
  broken$event_id <- "$broken"
  expect_false(is.na(store_decrypt_room_events(store, list(broken))$error))
  expect_false("$broken" %in% store_seen_messages(store)$event_id)
})
