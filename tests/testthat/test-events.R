# Encrypted event contents: Megolm room events and their key share, Olm
# to-device events between two accounts, and the checks a receiver makes.

room <- "!room:example.org"

test_that("a room event and its key share reach a reader, relation in the clear", {
  outbound <- megolm_outbound_new()
  share <- room_key_content(outbound, room, shared_history = TRUE)
  expect_named(share, c("algorithm", "room_id", "session_id", "session_key", "shared_history"))
  expect_s3_class(share$session_key, "kq_secret")
  expect_false(room_key_content(outbound, room)$shared_history)
  for (bad in list(NA, "yes", c(TRUE, FALSE))) {
    expect_error(room_key_content(outbound, room, bad), class = "kq_seal_error_argument")
  }
  expect_error(megolm_decrypt_event(megolm_inbound_new(share), "{}", room, as = "xml"),
               class = "kq_seal_error_argument")
  reader <- megolm_inbound_new(share)
  expect_identical(megolm_inbound_new(jsonlite::toJSON(unclass_all(share), auto_unbox = TRUE))$room_id,
                   room)

  relation <- list(rel_type = "m.thread", event_id = "$root")
  sent <- megolm_encrypt_event(outbound, room, "m.room.message",
                               list(msgtype = "m.text", body = "caf\u00e9 {}",
                                    `m.relates_to` = relation))
  expect_identical(sent$algorithm, "m.megolm.v1.aes-sha2")
  expect_identical(sent$session_id, share$session_id)
  expect_identical(sent[["m.relates_to"]], relation)

  got <- megolm_decrypt_event(reader, sent, room)
  expect_identical(got$type, "m.room.message")
  expect_identical(got$content, list(msgtype = "m.text", body = "caf\u00e9 {}",
                                     `m.relates_to` = relation))
  expect_identical(got$message_index, 0L)
  expect_identical(got$session_id, share$session_id)

  # The cleartext relation wins, and none in the clear means none at all.
  moved <- sent
  moved[["m.relates_to"]] <- list(rel_type = "m.replace", event_id = "$other")
  expect_identical(megolm_decrypt_event(reader, moved, room)$content[["m.relates_to"]],
                   moved[["m.relates_to"]])
  moved[["m.relates_to"]] <- NULL
  expect_false("m.relates_to" %in% names(megolm_decrypt_event(reader, moved, room)$content))

  # JSON text in, JSON text out; the deprecated members are sent when asked.
  account <- account_new()
  text <- megolm_encrypt_event(outbound, room, "m.reaction", '{"x": []}', account = account,
                               device_id = "DEV")
  expect_identical(text$sender_key, account_identity_keys(account)$curve25519)
  expect_identical(text$device_id, "DEV")
  json <- megolm_decrypt_event(reader, jsonlite::toJSON(text, auto_unbox = TRUE), room, as = "json")
  expect_identical(json$content, '{"x": []}')
  expect_identical(json$message_index, 1L)
})

test_that("a reader refuses events of other rooms, sessions and forgeries", {
  outbound <- megolm_outbound_new()
  reader <- megolm_inbound_new(room_key_content(outbound, room))
  bare_reader <- megolm_inbound_new(megolm_outbound_info(outbound)$session_key)
  sent <- megolm_encrypt_event(outbound, room, "m.room.message", list(body = "hi"))

  # The payload names its room, whatever the session knows.
  expect_error(megolm_decrypt_event(bare_reader, sent, "!other:example.org"),
               class = "kq_seal_error_authentication")
  expect_error(megolm_decrypt_event(reader, sent, "!other:example.org"),
               class = "kq_seal_error_authentication")
  other <- megolm_inbound_new(megolm_outbound_info(megolm_outbound_new())$session_key)
  expect_error(megolm_decrypt_event(other, sent, room), class = "kq_seal_error_argument")

  forged <- sent
  forged$ciphertext <- megolm_encrypt(outbound, '{"type":"m.room.message","content":{},"room_id":"!room:example.org"}')
  expect_identical(megolm_decrypt_event(reader, forged, room)$content, setNames(list(), character()))
  bad <- list(
    list(sent, algorithm = "m.olm.v1.curve25519-aes-sha2", class = "kq_seal_error_bad_message"),
    list(sent, ciphertext = flip_last(sent$ciphertext), class = "kq_seal_error_authentication"),
    list(sent, ciphertext = megolm_encrypt(outbound, "not json"), class = "kq_seal_error_bad_message"),
    list(sent, ciphertext = megolm_encrypt(outbound, '{"type":"t","content":[],"room_id":"!room:example.org"}'),
         class = "kq_seal_error_bad_message")
  )
  for (case in bad) {
    content <- case[[1]]
    for (member in setdiff(names(case), c("", "class"))) content[[member]] <- case[[member]]
    expect_error(megolm_decrypt_event(reader, content, room), class = case$class)
  }

  for (text in c('{"algorithm": x}', "[1]")) {
    expect_error(megolm_decrypt_event(reader, text, room), class = "kq_seal_error_bad_message")
  }

  late <- megolm_inbound_new(megolm_outbound_info(outbound)$session_key)
  expect_error(megolm_decrypt_event(late, sent, room), class = "kq_seal_error_unknown_index")

  # A room key whose key is not the session it names is refused.
  share <- room_key_content(outbound, room)
  share$session_id <- megolm_outbound_info(megolm_outbound_new())$session_id
  expect_error(megolm_inbound_new(share), class = "kq_seal_error_key")
  expect_error(megolm_inbound_new(list(algorithm = "m.megolm.v1.aes-sha2")),
               class = "kq_seal_error_argument")
})

test_that("contents as text decrypt as lists do; refusals leave the session working", {
  outbound <- megolm_outbound_new()
  reader <- megolm_inbound_new(room_key_content(outbound, room))
  sent <- lapply(1:2, function(i) {
    megolm_encrypt_event(outbound, room, "m.room.message", list(body = paste("caf\u00e9", i)))
  })
  texts <- vapply(sent, function(x) as.character(jsonlite::toJSON(x, auto_unbox = TRUE)), "")
  for (i in 1:2) {
    expect_identical(megolm_decrypt_event(reader, texts[[i]], room),
                     megolm_decrypt_event(reader, sent[[i]], room))
    expect_identical(megolm_decrypt_event(reader, texts[[i]], room, as = "json"),
                     megolm_decrypt_event(reader, sent[[i]], room, as = "json"))
  }
  # A text that is not plain ASCII or marked UTF-8 is read as the checked path reads it.
  latin1 <- iconv(sub("}$", ',"x":"\u00e9"}', texts[[1]]), "UTF-8", "latin1")
  expect_identical(Encoding(latin1), "latin1")
  expect_identical(megolm_decrypt_event(reader, latin1, room)$content$body, "caf\u00e9 1")

  other <- megolm_outbound_new()
  stranger <- as.character(jsonlite::toJSON(
    megolm_encrypt_event(other, room, "m.room.message", list(body = "x")), auto_unbox = TRUE))
  refusals <- list(
    list(text = sub(sent[[1]]$ciphertext, flip_last(sent[[1]]$ciphertext), texts[[1]],
                    fixed = TRUE), class = "kq_seal_error_authentication"),
    list(text = texts[[1]], room = "!other:example.org", class = "kq_seal_error_authentication"),
    list(text = stranger, class = "kq_seal_error_argument"),
    list(text = "[1]", class = "kq_seal_error_bad_message"),
    list(text = texts[[1]], session = structure(list(handle = released_copy(reader$handle)),
                                                class = class(reader)),
         class = "kq_seal_error_released")
  )
  quick <- get(".kqc_megolm_event_try_decrypt", asNamespace("kq.seal"))$address
  for (case in refusals) {
    session <- if (is.null(case$session)) reader else case$session
    in_room <- if (is.null(case$room)) room else case$room
    expect_null(.Call(quick, session$handle, case$text, in_room))
    expect_null(.Call(quick, session, case$text, in_room))
    expect_error(megolm_decrypt_event(session, case$text, in_room), class = case$class)
    expect_identical(megolm_decrypt_event(reader, texts[[2]], room)$content$body, "caf\u00e9 2")
  }
})

test_that("the quick routine checks the session object's class and room itself", {
  outbound <- megolm_outbound_new()
  reader <- megolm_inbound_new(room_key_content(outbound, "!a:x"))
  # A payload for room b, from the session shared for room a: its handle
  # alone decrypts it, the object (which knows its room) does not.
  text <- as.character(jsonlite::toJSON(
    megolm_encrypt_event(outbound, "!b:x", "m.room.message", list(body = "b")), auto_unbox = TRUE))
  quick <- get(".kqc_megolm_event_try_decrypt", asNamespace("kq.seal"))$address
  expect_identical(jsonlite::fromJSON(.Call(quick, reader$handle, text, "!b:x")$content)$body, "b")
  unbound <- structure(list(handle = reader$handle), class = class(reader))
  expect_identical(.Call(quick, unbound, text, "!b:x"), .Call(quick, reader$handle, text, "!b:x"))
  not_inbound <- list(
    reader,
    structure(list(handle = reader$handle, room_id = "!a:x"), class = "kq_megolm_outbound"),
    list(handle = reader$handle),
    structure(list(reader$handle), class = class(reader)),
    structure(list(handle = reader$handle, room_id = 1), class = class(reader))
  )
  for (session in not_inbound) expect_null(.Call(quick, session, text, "!b:x"))
  expect_error(megolm_decrypt_event(reader, text, "!b:x"), class = "kq_seal_error_authentication")
})

# Two devices with signed device keys, and Alice's outbound session to Bob.
olm_event_devices <- function() {
  d <- list(alice = account_new(), bob = account_new())
  account_generate_one_time_keys(d$bob, 1)
  d$alice_keys <- account_identity_keys(d$alice)
  d$bob_keys <- account_identity_keys(d$bob)
  d$to_bob <- olm_outbound_new(d$alice, d$bob_keys$curve25519,
                               account_one_time_keys(d$bob)[[1]])
  d$alice_device <- signed_device_keys(d$alice, "@alice:example.org", "ALICE")
  d
}

send_to_bob <- function(d, type = "m.room_key", content = list(a = 1L), device_keys = d$alice_device) {
  olm_encrypt_event(d$to_bob, d$alice, "@alice:example.org", "@bob:example.org", d$bob_keys,
                    type, content, sender_device_keys = device_keys)
}

bob_reads <- function(d, content, sessions = list(), sender_ed25519 = NULL) {
  olm_decrypt_event(d$bob, sessions, content, "@alice:example.org", "@bob:example.org",
                    sender_ed25519 = sender_ed25519)
}

test_that("to-device events go both ways, unpadded, each to its own session", {
  d <- olm_event_devices()
  first <- send_to_bob(d, content = list(room_id = room, n = 1L))
  expect_identical(names(first$ciphertext), d$bob_keys$curve25519)
  body <- first$ciphertext[[1]]$body
  expect_false(grepl("=", body, fixed = TRUE))
  expect_identical(first$ciphertext[[1]]$type, 0L)
  got <- bob_reads(d, first)
  expect_true(got$new_session)
  expect_identical(got[c("type", "content", "sender_key", "sender_ed25519", "sender_device")],
                   list(type = "m.room_key", content = list(room_id = room, n = 1L),
                        sender_key = d$alice_keys$curve25519,
                        sender_ed25519 = d$alice_keys$ed25519, sender_device = "ALICE"))

  # A second pre-key message goes to the session the first one created.
  second <- send_to_bob(d, device_keys = NULL)
  again <- bob_reads(d, jsonlite::toJSON(second, auto_unbox = TRUE), list(got$session),
                     sender_ed25519 = d$alice_keys$ed25519)
  expect_false(again$new_session)
  expect_identical(again$session, got$session)

  # The reply is a normal message, found among several sessions; a padded
  # body is read as well.
  reply <- olm_encrypt_event(got$session, d$bob, "@bob:example.org", "@alice:example.org",
                             d$alice_keys, "m.dummy", setNames(list(), character()))
  expect_identical(reply$ciphertext[[1]]$type, 1L)
  reply$ciphertext[[1]]$body <- padded(reply$ciphertext[[1]]$body)
  stranger <- olm_outbound_new(d$alice, account_identity_keys(account_new())$curve25519,
                               d$bob_keys$curve25519)
  back <- olm_decrypt_event(d$alice, list(stranger, d$to_bob), reply, "@bob:example.org",
                            "@alice:example.org", sender_ed25519 = d$bob_keys$ed25519)
  expect_identical(back$type, "m.dummy")
  expect_identical(back$session, d$to_bob)
  expect_null(back$sender_device)
  expect_error(olm_decrypt_event(d$alice, list(stranger), reply, "@bob:example.org",
                                 "@alice:example.org", sender_ed25519 = d$bob_keys$ed25519),
               class = "kq_seal_error_authentication")
  # A body that is no message at all is a bad message, whatever the sessions.
  reply$ciphertext[[1]]$body <- "AAAA"
  expect_error(olm_decrypt_event(d$alice, list(stranger, d$to_bob), reply, "@bob:example.org",
                                 "@alice:example.org", sender_ed25519 = d$bob_keys$ed25519),
               class = "kq_seal_error_bad_message")
})

test_that("a replayed pre-key message goes to its session and makes no new one", {
  d <- olm_event_devices()
  first <- send_to_bob(d)
  got <- bob_reads(d, first)
  expect_error(bob_reads(d, first, list(got$session)), class = "kq_seal_error_authentication")
  # Without the session it would need the one-time key, now used up.
  expect_error(bob_reads(d, first), class = "kq_seal_error_authentication")
})

test_that("every payload check refuses a payload that fails it", {
  d <- olm_event_devices()
  alice <- "@alice:example.org"
  bob <- "@bob:example.org"
  device <- jsonlite::parse_json(d$alice_device)
  resigned <- function(change) {
    keys <- device
    keys$signatures <- NULL
    keys <- change(keys)
    signed_device_keys(d$alice, keys$user_id, keys$device_id, keys$keys)
  }
  good <- list(type = "m.room_key", content = list(a = 1L), sender = alice, recipient = bob,
               recipient_keys = list(ed25519 = d$bob_keys$ed25519),
               keys = list(ed25519 = d$alice_keys$ed25519),
               sender_device_keys = jsonlite::toJSON(device, auto_unbox = TRUE))
  other_ed <- account_identity_keys(account_new())$ed25519
  cases <- list(
    list(check = "type", type = 5L),
    list(check = "content", content = "text"),
    list(check = "sender", sender = "@mallory:example.org"),
    list(check = "recipient", recipient = "@carol:example.org"),
    list(check = "recipient_keys", recipient_keys = list(ed25519 = other_ed)),
    list(check = "keys", keys = list(curve25519 = d$alice_keys$curve25519)),
    list(check = "keys", keys = list(ed25519 = other_ed), sender_device_keys = NULL,
         expected = d$alice_keys$ed25519),
    list(check = "keys", sender_device_keys = NULL),
    list(check = "sender_device_keys",
         sender_device_keys = resigned(function(k) { k$user_id <- "@mallory:example.org"; k })),
    list(check = "sender_device_keys", sender_device_keys = resigned(function(k) {
      k$keys[["curve25519:ALICE"]] <- d$bob_keys$curve25519
      k
    })),
    list(check = "sender_device_keys", sender_device_keys = resigned(function(k) {
      k$keys[["ed25519:ALICE"]] <- other_ed
      k
    })),
    list(check = "sender_device_keys", sender_device_keys = sub("ALICE\"", "ALICF\"",
                                                                 good$sender_device_keys)),
    list(check = "sender_device_keys", sender_device_keys = jsonlite::toJSON(
      c(device[names(device) != "algorithms"], list(algorithms = list("x"))), auto_unbox = TRUE))
  )
  # The good payload passes, sent raw over the session.
  send_payload <- function(payload) {
    payload$sender_device_keys <- if (!is.null(payload$sender_device_keys)) {
      structure(payload$sender_device_keys, class = "json")
    }
    message <- olm_encrypt(d$to_bob, jsonlite::toJSON(payload, auto_unbox = TRUE, json_verbatim = TRUE))
    list(algorithm = "m.olm.v1.curve25519-aes-sha2", sender_key = d$alice_keys$curve25519,
         ciphertext = setNames(list(message), d$bob_keys$curve25519))
  }
  session <- bob_reads(d, send_payload(good))$session
  # A fractional number in the content does not hide the device keys.
  fractional <- good
  fractional$content <- list(x = 0.5)
  expect_identical(bob_reads(d, send_payload(fractional), list(session))$content, list(x = 0.5))
  for (case in cases) {
    payload <- good
    for (member in setdiff(names(case), c("check", "expected"))) {
      payload[member] <- list(case[[member]])
    }
    if (is.null(payload$sender_device_keys)) payload$sender_device_keys <- NULL
    err <- expect_error(bob_reads(d, send_payload(payload), list(session),
                                  sender_ed25519 = case$expected),
                        class = "kq_seal_error_authentication")
    expect_identical(err$check, case$check)
  }
  # The same identity key under another sender_key is refused before decryption.
  wrong <- send_payload(good)
  wrong$sender_key <- d$bob_keys$curve25519
  err <- expect_error(bob_reads(d, wrong, list(session)), class = "kq_seal_error_authentication")
  expect_identical(err$check, "sender_key")
  wrong <- send_payload(good)
  names(wrong$ciphertext) <- d$alice_keys$curve25519
  expect_error(bob_reads(d, wrong, list(session)), class = "kq_seal_error_bad_message")
  for (text in c('{"algorithm": x}', "[1]")) {
    expect_error(bob_reads(d, text, list(session)), class = "kq_seal_error_bad_message")
  }
})
