# Pickles of every kind through the routines: argument order, the one
# message per kind, determinism, and sessions that carry on exactly where
# their pickle left them.

pickle_key <- as.raw(0:31)

new_inbound <- function() {
  kqs("megolm_inbound_new", kqs("megolm_outbound_info", kqs("megolm_outbound_new"))$session_key)
}

# Each kind: an object of it, its two routines, its message and handle tag.
kinds <- list(
  account = list(make = function() kqs("account_new"), name = "account",
                 message = "invalid account pickle", tag = "kq.seal::Account"),
  olm = list(make = function() olm_pair()$a, name = "olm_session",
             message = "invalid session pickle", tag = "kq.seal::OlmSession"),
  outbound = list(make = function() kqs("megolm_outbound_new"), name = "megolm_outbound",
                  message = "invalid group session pickle", tag = "kq.seal::GroupSession"),
  inbound = list(make = new_inbound, name = "megolm_inbound",
                 message = "invalid inbound group session pickle",
                 tag = "kq.seal::InboundGroupSession")
)
pickle_of <- function(kind, object, key = pickle_key) {
  kqs(paste0(kind$name, "_pickle"), object, key)
}
unpickle_as <- function(kind, text, key = pickle_key) {
  kqs(paste0(kind$name, "_unpickle"), text, key)
}

test_that("pickle routines check the handle, then the key; unpickle the text, then the key", {
  for (i in seq_along(kinds)) {
    kind <- kinds[[i]]
    other <- kinds[[i %% length(kinds) + 1]]$make()
    object <- kind$make()
    routine <- paste0("kqs_", kind$name, "_pickle")
    expect_error_message(pickle_of(kind, "x", raw(1)), "expected externalptr")
    expect_error_message(pickle_of(kind, other, raw(1)), paste0("expected a ", kind$tag, " handle"))
    expect_error_message(pickle_of(kind, released_copy(object), raw(1)), internal_failure(routine))
    expect_error_message(pickle_of(kind, object, raw(31)), "key must be raw(32) (got 31 bytes)")
    expect_error_message(pickle_of(kind, object, 1:32), "key must be raw(32)")

    expect_error_message(unpickle_as(kind, c("a", "b"), NULL), "'blob' is expected to be a scalar.")
    expect_error_message(unpickle_as(kind, "x", as.raw(1:33)), "key must be raw(32) (got 33 bytes)")
    for (text in list("", 12)) expect_error_message(unpickle_as(kind, text), kind$message)
  }
})

test_that("a pickle is deterministic, reads back unchanged, and opens only as its own kind", {
  flip <- function(s, i) {
    chars <- strsplit(s, "")[[1]]
    chars[i] <- if (chars[i] == "A") "B" else "A"
    paste(chars, collapse = "")
  }
  for (kind in kinds) {
    object <- kind$make()
    text <- pickle_of(kind, object)
    expect_identical(pickle_of(kind, object), text)
    expect_false(identical(pickle_of(kind, object, rev(pickle_key)), text))
    expect_identical(pickle_of(kind, unpickle_as(kind, text)), text)
    padded <- paste0(text, strrep("=", (4 - nchar(text) %% 4) %% 4))
    expect_identical(pickle_of(kind, unpickle_as(kind, padded)), text)

    damaged <- c(flip(text, 1), flip(text, nchar(text) %/% 2), flip(text, nchar(text)),
                 substr(text, 1, nchar(text) - 1),
                 paste0(substr(text, 1, 20), "\n", substr(text, 21, nchar(text))))
    for (bad in damaged) expect_error_message(unpickle_as(kind, bad), kind$message)
    expect_error_message(unpickle_as(kind, text, rev(pickle_key)), kind$message)
    for (other in kinds) {
      if (!identical(other$name, kind$name)) {
        expect_error_message(unpickle_as(other, text), other$message)
      }
    }
  }
})

test_that("an Olm session's pickle is a snapshot that sends the same next message", {
  d <- olm_turn(olm_pair())
  olm_send(d$a, "steps Alice's ratchet")
  text <- pickle_of(kinds$olm, d$a)
  live <- olm_send(d$a, "next")
  restored <- unpickle_as(kinds$olm, text)
  expect_identical(olm_send(restored, "next"), live)
  expect_identical(olm_read(d$b, live), "next")
  # The live session went on; the restored one is one message behind it.
  expect_false(identical(pickle_of(kinds$olm, d$a), text))
  expect_identical(pickle_of(kinds$olm, restored), pickle_of(kinds$olm, d$a))

  # A session that has not heard back still sends pre-key messages.
  fresh <- olm_devices()
  a <- kqs("olm_create_outbound", fresh$alice, fresh$bob_key, fresh$bob_otk)
  first <- olm_send(unpickle_as(kinds$olm, pickle_of(kinds$olm, a)), "hello")
  expect_identical(first$type, 0L)
  inbound <- kqs("olm_create_inbound", fresh$bob, fresh$alice_key, first$body)
  expect_identical(rawToChar(inbound$plaintext), "hello")
})

test_that("five full receiving chains and their skipped keys survive a round trip", {
  d <- olm_pair()
  held <- list()
  for (turn in 1:6) {
    sent <- lapply(1:42, function(i) olm_send(d$a, sprintf("turn %d #%d", turn, i)))
    olm_read(d$b, sent[[42]])  # 41 skipped, the newest 40 kept
    held[[turn]] <- sent[[6]]
    olm_read(d$a, olm_send(d$b, "ack"))
  }
  text <- pickle_of(kinds$olm, d$b)
  restored <- unpickle_as(kinds$olm, text)
  expect_identical(pickle_of(kinds$olm, restored), text)
  outcome <- function(session, message) {
    tryCatch(olm_read(session, message), error = conditionMessage)
  }
  live <- vapply(held, function(m) outcome(d$b, m), "")
  expect_identical(vapply(held, function(m) outcome(restored, m), ""), live)
  # The first turn's chain was dropped by the sixth; the others open.
  expect_identical(live, c("olm decrypt failed", sprintf("turn %d #6", 2:6)))
})

test_that("an outbound group session continues at its pickled index", {
  room <- kqs("megolm_outbound_new")
  text <- pickle_of(kinds$outbound, room)
  first <- kqs("megolm_encrypt", room, charToRaw("zero"))
  for (i in 1:2) kqs("megolm_encrypt", room, charToRaw("more"))
  after_three <- unpickle_as(kinds$outbound, pickle_of(kinds$outbound, room))
  expect_identical(kqs("megolm_outbound_info", after_three), kqs("megolm_outbound_info", room))
  expect_identical(kqs("megolm_outbound_info", after_three)$message_index, 3L)

  # The earlier snapshot sends index 0 again, byte for byte.
  snapshot <- unpickle_as(kinds$outbound, text)
  expect_identical(kqs("megolm_outbound_info", snapshot)$message_index, 0L)
  expect_identical(kqs("megolm_encrypt", snapshot, charToRaw("zero")), first)
})

test_that("an inbound group session keeps its first known index and never changes its pickle", {
  sender <- kqs("megolm_outbound_new")
  early <- lapply(0:4, function(i) kqs("megolm_encrypt", sender, charToRaw(as.character(i))))
  shared_key <- kqs("megolm_outbound_info", sender)$session_key  # at index 5
  later <- lapply(5:9, function(i) kqs("megolm_encrypt", sender, charToRaw(as.character(i))))
  inbound <- kqs("megolm_inbound_new", shared_key)
  text <- pickle_of(kinds$inbound, inbound)
  expect_identical(rawToChar(kqs("megolm_decrypt", inbound, later[[3]])$plaintext), "7")
  expect_identical(pickle_of(kinds$inbound, inbound), text)

  restored <- unpickle_as(kinds$inbound, text)
  expect_identical(kqs("megolm_inbound_info", restored), kqs("megolm_inbound_info", inbound))
  expect_identical(kqs("megolm_decrypt", restored, later[[5]]),
                   list(plaintext = charToRaw("9"), message_index = 9L))
  expect_error_message(kqs("megolm_decrypt", restored, early[[5]]), "megolm decrypt failed")
  expect_identical(kqs("megolm_inbound_export", restored), kqs("megolm_inbound_export", inbound))

  # An imported session (its key unverified) pickles to another text, and
  # reads back to that text.
  imported <- kqs("megolm_inbound_import", kqs("megolm_inbound_export", inbound))
  imported_text <- pickle_of(kinds$inbound, imported)
  expect_false(identical(imported_text, text))
  expect_identical(pickle_of(kinds$inbound, unpickle_as(kinds$inbound, imported_text)),
                   imported_text)
})
