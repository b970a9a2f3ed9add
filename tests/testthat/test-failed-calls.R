# A failing call changes nothing: for every routine that changes an object,
# failing calls of it leave the object's whole state as it was (its pickle
# text, where its kind has a pickle routine built) and the next successful
# call gives exactly what it gives on a twin that never saw the failures.

pickle_key <- as.raw(0:31)

# The object's whole state as its pickle text, and a twin made from it.
state_of <- function(kind, handle) kqs(paste0(kind, "_pickle"), handle, pickle_key)
twin_of <- function(kind, handle) {
  kqs(paste0(kind, "_unpickle"), state_of(kind, handle), pickle_key)
}

# Runs each failing call, checking its message and that the object's state
# did not move; `calls` is a list of list(function() call, message).
expect_all_fail_unchanged <- function(kind, handle, calls) {
  before <- state_of(kind, handle)
  for (case in calls) {
    expect_error_message(case[[1]](), case[[2]])
    expect_identical(state_of(kind, handle), before, info = case[[2]])
  }
}

# The chain index of a normal Olm message (version, ratchet key field, then
# the index as a varint).
olm_chain_index <- function(body) {
  bytes <- as.integer(b64_decode(body))
  stopifnot(bytes[1] == 3, bytes[2] == 0x0A, bytes[36] == 0x10)
  index <- 0
  for (i in seq(37, length(bytes))) {
    index <- index + bitwAnd(bytes[i], 0x7F) * 128^(i - 37)
    if (bytes[i] < 0x80) break
  }
  index
}

test_that("failed account calls leave the account as it was", {
  d <- olm_devices()
  carol <- kqs("account_new")
  twin <- twin_of("account", d$bob)
  sas_handle <- sas("new")
  alice_session <- kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk)
  pre_key <- kqs("olm_encrypt", alice_session, charToRaw("hello"))$body
  to_carol <- kqs("olm_encrypt", kqs("olm_create_outbound", d$alice, d$bob_key,
                                     kqs("account_identity_keys", carol)$curve25519), raw(1))$body
  inbound <- function(peer, body) function() kqs("olm_create_inbound", d$bob, peer, body)
  expect_all_fail_unchanged("account", d$bob, list(
    list(function() kqs("account_generate_one_time_keys", d$bob, -1L),
         "'n' cannot be a usize: Negative value not expected."),
    list(function() kqs("account_generate_one_time_keys", d$bob, 2.5),
         "'n' cannot be a usize: Cannot convert to usize."),
    list(function() kqs("account_generate_one_time_keys", sas_handle, 1),
         "expected a kq.seal::Account handle"),
    list(function() kqs("account_mark_published", sas_handle), "expected a kq.seal::Account handle"),
    list(function() kqs("account_fallback_key", "bob"), "expected externalptr"),
    list(function() kqs("account_pickle", d$bob, raw(31)), "key must be raw(32) (got 31 bytes)"),
    list(inbound("AAAA", pre_key), "invalid curve25519 base64 key"),
    list(inbound(d$alice_key, "not base64!"), "prekey body is not valid base64"),
    list(inbound(d$alice_key, "AAAA"), "invalid prekey message"),
    # Another device's identity key; a key of another account; a tampered MAC.
    list(inbound(d$bob_key, pre_key), "create_inbound_session failed"),
    list(inbound(d$alice_key, to_carol), "create_inbound_session failed"),
    list(inbound(d$alice_key, olm_tamper(pre_key)), "create_inbound_session failed")
  ))
  # The successful call that follows gives what it gives on the twin, and
  # leaves both accounts in the same state (the one-time key used up).
  opened <- kqs("olm_create_inbound", d$bob, d$alice_key, pre_key)
  expect_identical(opened$plaintext, charToRaw("hello"))
  expect_identical(kqs("olm_create_inbound", twin, d$alice_key, pre_key)$plaintext,
                   opened$plaintext)
  expect_identical(state_of("account", d$bob), state_of("account", twin))
  kqs("account_generate_one_time_keys", d$bob, 2)
  kqs("account_generate_one_time_keys", twin, 2)
  expect_identical(names(kqs("account_one_time_keys", d$bob)),
                   names(kqs("account_one_time_keys", twin)))
})

test_that("failed Olm calls leave the session as it was", {
  d <- olm_turn(olm_pair())
  sent <- lapply(1:3, function(i) olm_send(d$a, paste("message", i)))
  new_chain <- olm_send(olm_turn(d)$b, "new chain")  # Bob's next ratchet key
  expect_identical(olm_read(d$a, new_chain), "new chain")
  for (i in 1:2) olm_send(d$a, "unread")
  ahead <- olm_send(d$a, "ahead")
  twin <- twin_of("olm_session", d$b)
  decrypt <- function(type, body) function() kqs("olm_decrypt", d$b, type, body)
  m <- sent[[2]]
  expect_all_fail_unchanged("olm_session", d$b, list(
    list(decrypt(m$type, olm_tamper(m$body)), "olm decrypt failed"),
    list(decrypt(m$type, olm_tamper(m$body, 10L)), "olm decrypt failed"),
    list(decrypt(0L, m$body), "invalid olm message"),
    list(decrypt(2L, m$body), "invalid olm message"),
    list(decrypt(m$type, "@@@@"), "olm body is not valid base64"),
    list(decrypt(m$type, olm_tamper(ahead$body)), "olm decrypt failed"),
    list(decrypt(NA_integer_, m$body),
         "'message_type' cannot be an integer: i32 equals R's NA for integers."),
    list(function() kqs("olm_encrypt", d$b, "text"), "expected raw vector")
  ))
  expect_all_fail_unchanged("olm_session", d$b, list(
    list(function() kqs("olm_session_pickle", d$b, NULL), "key must be raw(32)")))
  # Every message still opens, in any order, exactly as on the twin.
  for (msg in c(sent[c(3, 1, 2)], list(ahead))) {
    text <- olm_read(d$b, msg)
    expect_identical(olm_read(twin, msg), text)
  }
  expect_identical(olm_read(d$b, olm_send(d$a, "after")), "after")
})

test_that("a failed Olm encryption leaves the sending chain where it was", {
  d <- olm_turn(olm_pair())
  before <- olm_chain_index(olm_send(d$a, "before")$body)
  twin <- twin_of("olm_session", d$a)
  for (bad in list("text", NULL, list(as.raw(1)), 1:3)) {
    expect_error_message(kqs("olm_encrypt", d$a, bad), "expected raw vector")
  }
  after <- olm_send(d$a, "after")
  expect_identical(olm_chain_index(after$body), before + 1)
  expect_identical(olm_read(d$b, after), "after")
  # An active sending chain encrypts deterministically.
  expect_identical(olm_send(twin, "after"), after)
})

test_that("failed Megolm calls leave both sessions as they were", {
  sender <- kqs("megolm_outbound_new")
  info <- kqs("megolm_outbound_info", sender)
  reader <- kqs("megolm_inbound_new", info$session_key)
  twin_reader <- kqs("megolm_inbound_new", info$session_key)
  messages <- lapply(1:4, function(i) kqs("megolm_encrypt", sender, as.raw(i)))
  twin_sender <- twin_of("megolm_outbound", sender)
  stranger <- kqs("megolm_encrypt", kqs("megolm_outbound_new"), raw(1))
  late_reader <- kqs("megolm_inbound_new", kqs("megolm_outbound_info", sender)$session_key)

  # The outbound session: its info (ratchet, index and signature in the
  # session key) is its whole state.
  state <- kqs("megolm_outbound_info", sender)
  for (bad in list("text", NULL, 1L)) {
    expect_error_message(kqs("megolm_encrypt", sender, bad), "expected raw vector")
    expect_identical(kqs("megolm_outbound_info", sender), state)
  }
  expect_error_message(kqs("megolm_encrypt", reader, raw(1)),
                       "expected a kq.seal::GroupSession handle")
  expect_identical(kqs("megolm_outbound_info", sender), state)

  # The inbound session: failed decryptions, then every message as on the twin.
  flip <- function(text) paste0(substr(text, 1, 20), if (substr(text, 21, 21) == "A") "B" else "A",
                                substr(text, 22, nchar(text)))
  decrypt <- function(session, text) function() kqs("megolm_decrypt", session, text)
  expect_all_fail_unchanged("megolm_inbound", reader, list(
    list(decrypt(reader, stranger), "megolm decrypt failed"),
    list(decrypt(reader, flip(messages[[2]])), "megolm decrypt failed"),
    list(decrypt(reader, "AAAA"), "invalid megolm ciphertext"),
    list(decrypt(reader, c("a", "b")), "'ciphertext_b64' is expected to be a scalar.")
  ))
  expect_all_fail_unchanged("megolm_inbound", late_reader, list(
    list(decrypt(late_reader, messages[[1]]), "megolm decrypt failed")
  ))
  export <- kqs("megolm_inbound_export", reader)
  for (i in c(3, 1, 4, 2)) {
    expect_identical(kqs("megolm_decrypt", reader, messages[[i]]),
                     kqs("megolm_decrypt", twin_reader, messages[[i]]))
  }
  expect_identical(kqs("megolm_inbound_export", reader), export)
  expect_identical(kqs("megolm_inbound_info", reader), kqs("megolm_inbound_info", twin_reader))

  expect_identical(kqs("megolm_encrypt", twin_sender, raw(2)),
                   kqs("megolm_encrypt", sender, raw(2)))
})

test_that("a failed SAS agreement with a bad key leaves the handle fresh", {
  one <- sas("new")
  two <- sas("new")
  public_one <- sas("public", one)
  public_two <- sas("public", two)
  bad_keys <- list(list(strrep("A", 42), "invalid SAS peer public key"),
                   list(strrep("A", 44), "invalid SAS peer public key"),
                   list(paste0(strrep("A", 42), "!"), "invalid SAS peer public key"),
                   list(c("a", "b"), "'peer_key' is expected to be a scalar."))
  for (case in bad_keys) {
    expect_error_message(sas("establish", one, case[[1]]), case[[2]])
    expect_identical(sas("public", one), public_one)
    expect_error_message(sas("bytes", one, "info"), "SAS shared secret is not established")
  }
  expect_error_message(sas("establish", kqs("account_new"), public_two),
                       "expected a live SAS handle")
  expect_null(sas("establish", one, public_two))
  expect_null(sas("establish", two, public_one))
  agreed <- sas("bytes", one, "info")
  expect_identical(agreed, sas("bytes", two, "info"))
  # Once agreed, a second agreement is refused and changes nothing.
  expect_error_message(sas("establish", one, public_one), "SAS ephemeral key already consumed")
  expect_identical(sas("bytes", one, "info"), agreed)
  expect_identical(sas("public", one), public_one)
})
