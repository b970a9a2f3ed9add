# Public message headers read without a session: the fields must be the ones
# the sending sessions used, and malformed texts must be refused with their
# own messages.

olm_pair <- function() {
  alice <- account_new()
  bob <- account_new()
  account_generate_one_time_keys(bob, 2)
  keys <- account_one_time_keys(bob)
  list(alice = alice, bob = bob, one_time_keys = keys,
       alice_key = account_identity_keys(alice)$curve25519,
       bob_key = account_identity_keys(bob)$curve25519)
}

# `text` with `bytes` put in place of the decoded bytes at `at`.
with_bytes <- function(text, at, bytes) {
  decoded <- b64_decode(text)
  decoded[at] <- bytes
  b64_encode(decoded)
}

test_that("Megolm headers give the index each message was sent at", {
  room <- megolm_outbound_new()
  messages <- lapply(1:4, function(i) megolm_encrypt(room, sprintf("message %d", i)))
  # A reader that joined late decrypts the same indexes the headers claim.
  late <- megolm_inbound_new(megolm_outbound_info(room)$session_key)
  for (i in 5:6) messages[[i]] <- megolm_encrypt(room, "later")
  for (i in seq_along(messages)) {
    info <- megolm_message_info(messages[[i]])
    expect_identical(info, list(version = 3L, message_index = i - 1L))
  }
  expect_identical(megolm_decrypt(late, messages[[6]])$message_index,
                   megolm_message_info(messages[[6]])$message_index)
  # Padded text is read as well: "=" is optional in key base64.
  padded <- paste0(messages[[2]], strrep("=", (4 - nchar(messages[[2]]) %% 4) %% 4))
  expect_identical(megolm_message_info(padded)$message_index, 1L)
})

test_that("Megolm indexes above 2^31 - 1 come back exactly, as doubles", {
  # version 3, index field, an empty ciphertext field, then MAC and signature
  # (unchecked: inspection reads the header only).
  message_with_index <- function(varint) {
    b64_encode(as.raw(c(3, 0x08, varint, 0x12, 0, rep(0, 8 + 64))))
  }
  cases <- list(
    list(c(0xff, 0xff, 0xff, 0xff, 0x07), 2147483647L),
    list(c(0x80, 0x80, 0x80, 0x80, 0x08), 2147483648),
    list(c(0xff, 0xff, 0xff, 0xff, 0x0f), 4294967295)
  )
  for (case in cases) {
    expect_identical(megolm_message_info(message_with_index(case[[1]]))$message_index,
                     case[[2]])
  }
  expect_error_message(kqc("megolm_message_info", message_with_index(c(0x80, 0x80, 0x80, 0x80, 0x10))),
                       "invalid megolm ciphertext")
})

test_that("a pre-key message names the receiver's one-time key and the sender's keys", {
  p <- olm_pair()
  to_bob <- olm_outbound_new(p$alice, p$bob_key, p$one_time_keys[[2]])
  other <- olm_outbound_new(p$alice, p$bob_key, p$one_time_keys[[1]])
  sent <- lapply(1:3, function(i) olm_encrypt(to_bob, sprintf("hello %d", i)))
  infos <- lapply(sent, function(m) olm_message_info(m$type, m$body))
  for (i in seq_along(infos)) {
    expect_named(infos[[i]], c("one_time_key", "base_key", "identity_key", "ratchet_key",
                               "chain_index"))
    expect_identical(infos[[i]]$one_time_key, p$one_time_keys[[2]])
    expect_identical(infos[[i]]$identity_key, p$alice_key)
    expect_identical(infos[[i]]$chain_index, i - 1L)
    # One session: one base key and one sending ratchet key throughout.
    expect_identical(infos[[i]][c("base_key", "ratchet_key")], infos[[1]][c("base_key", "ratchet_key")])
  }
  # A second session has keys of its own.
  info_other <- olm_message_info(0L, olm_encrypt(other, "x")$body)
  expect_identical(info_other$one_time_key, p$one_time_keys[[1]])
  expect_false(identical(info_other$base_key, infos[[1]]$base_key))
  expect_false(identical(info_other$ratchet_key, infos[[1]]$ratchet_key))
  # Bob's side accepts what the header claims.
  inbound <- olm_inbound_new(p$bob, p$alice_key, sent[[3]]$body)
  expect_identical(rawToChar(inbound$plaintext), "hello 3")
})

test_that("normal messages carry each sender's ratchet key and count from zero", {
  p <- olm_pair()
  to_bob <- olm_outbound_new(p$alice, p$bob_key, p$one_time_keys[[1]])
  hello <- olm_encrypt(to_bob, "hello")
  alice_ratchet <- olm_message_info(hello$type, hello$body)$ratchet_key
  to_alice <- olm_inbound_new(p$bob, p$alice_key, hello$body)$session

  replies <- lapply(1:2, function(i) olm_encrypt(to_alice, "reply"))
  infos <- lapply(replies, function(m) olm_message_info(m$type, m$body))
  expect_identical(vapply(replies, `[[`, 0L, "type"), c(1L, 1L))
  expect_named(infos[[1]], c("ratchet_key", "chain_index"))
  expect_identical(vapply(infos, `[[`, 0L, "chain_index"), 0:1)
  expect_identical(infos[[2]]$ratchet_key, infos[[1]]$ratchet_key)
  expect_false(identical(infos[[1]]$ratchet_key, alice_ratchet))
  for (m in replies) expect_identical(rawToChar(olm_decrypt(to_bob, m$type, m$body)), "reply")

  # Alice's next message starts a new chain under a new ratchet key.
  again <- olm_encrypt(to_bob, "again")
  info <- olm_message_info(again$type, again$body)
  expect_identical(again$type, 1L)
  expect_identical(info$chain_index, 0L)
  expect_false(info$ratchet_key %in% c(alice_ratchet, infos[[1]]$ratchet_key))
  # A double type is the same type.
  expect_identical(olm_message_info(1, again$body), info)
})

test_that("Olm chain indexes up to 2^53 come back exactly, larger ones are refused", {
  normal_with_index <- function(varint) {
    b64_encode(as.raw(c(3, 0x0a, 32, rep(7, 32), 0x10, varint, 0x22, 1, 0, rep(0, 8))), pad = TRUE)
  }
  two_53 <- c(rep(0x80, 7), 0x10)
  expect_identical(olm_message_info(1L, normal_with_index(two_53))$chain_index, 2^53)
  expect_identical(olm_message_info(1L, normal_with_index(c(0x80, 0x80, 0x80, 0x80, 0x08)))$chain_index,
                   2147483648)
  expect_identical(olm_message_info(1L, normal_with_index(0x05))$ratchet_key,
                   b64_encode(as.raw(rep(7, 32))))
  expect_error_message(kqc("olm_message_info", 1L, normal_with_index(c(0x81, two_53[-1]))),
                       "olm chain index too large for an R number")
})

test_that("malformed message texts are refused with one message per failure", {
  room <- megolm_outbound_new()
  megolm <- megolm_encrypt(room, "room")
  p <- olm_pair()
  to_bob <- olm_outbound_new(p$alice, p$bob_key, p$one_time_keys[[1]])
  pre_key <- olm_encrypt(to_bob, "hello")$body
  to_alice <- olm_inbound_new(p$bob, p$alice_key, pre_key)$session
  normal <- olm_encrypt(to_alice, "reply")$body
  megolm_cases <- list(
    list("not base64!", "megolm ciphertext is not valid base64"),
    list("", "invalid megolm ciphertext"),
    list(substr(megolm, 1, 40), "invalid megolm ciphertext"),
    list(with_bytes(megolm, 1, as.raw(4)), "unsupported megolm message version"),
    # the index field's tag made a group start: a wire type that cannot be read
    list(with_bytes(megolm, 2, as.raw(0x0b)), "invalid megolm ciphertext")
  )
  for (case in megolm_cases) {
    expect_error_message(kqc("megolm_message_info", case[[1]]), case[[2]])
  }
  olm_cases <- list(
    list(0L, "AAAA*", "olm body is not valid base64"),
    list(1L, "", "invalid olm message"),
    list(1L, pre_key, "invalid olm message"),
    list(0L, normal, "invalid olm message"),
    list(0L, b64_encode(head(b64_decode(pre_key), -1), pad = TRUE), "invalid olm message"),
    list(1L, with_bytes(normal, 1, as.raw(2)), "invalid olm message"),
    list(2L, normal, "unknown olm message type"),
    list(-1L, "not even base64", "unknown olm message type")
  )
  for (case in olm_cases) {
    expect_error_message(kqc("olm_message_info", case[[1]], case[[2]]), case[[3]])
  }
})

test_that("the R functions take the list olm_encrypt() returns and class their failures", {
  p <- olm_pair()
  hello <- olm_encrypt(olm_outbound_new(p$alice, p$bob_key, p$one_time_keys[[1]]), "hello")
  expect_identical(olm_message_info(hello), olm_message_info(hello$type, hello$body))
  e <- tryCatch(megolm_message_info("not base64!"), error = identity)
  expect_s3_class(e, "kq_seal_error_bad_message")
  expect_identical(e$native_message, "megolm ciphertext is not valid base64")
  e <- tryCatch(olm_message_info(0L, "AAAA"), error = identity)
  expect_s3_class(e, "kq_seal_error_bad_message")
  expect_identical(e$native_message, "invalid olm message")
})
