test_that("a conversation sends pre-key messages until the first reply, then normal ones", {
  d <- olm_devices()
  a <- kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk)
  expect_type(a, "externalptr")
  first <- kqs("olm_encrypt", a, charToRaw("hello Bob"))
  expect_named(first, c("type", "body"))
  expect_identical(first$type, 0L)
  second <- olm_send(a, "still waiting")
  expect_identical(second$type, 0L)

  inbound <- kqs("olm_create_inbound", d$bob, d$alice_key, first$body)
  expect_named(inbound, c("session", "plaintext"))
  expect_type(inbound$session, "externalptr")
  expect_identical(inbound$plaintext, charToRaw("hello Bob"))
  b <- inbound$session
  # Bob reads the second pre-key message with his new session.
  expect_identical(olm_read(b, second), "still waiting")

  # Several direction changes: each side's first message after a reply
  # starts a new ratchet step.
  for (round in 1:4) {
    to_alice <- olm_send(b, paste("from Bob", round))
    expect_identical(to_alice$type, 1L)
    expect_identical(olm_read(a, to_alice), paste("from Bob", round))
    for (i in 1:2) {
      to_bob <- olm_send(a, paste("from Alice", round, i))
      expect_identical(to_bob$type, 1L)
      expect_identical(olm_read(b, to_bob), paste("from Alice", round, i))
    }
  }
})

test_that("bodies are padded base64 and read with or without the padding", {
  d <- olm_pair()
  for (n in 0:5) {
    m <- olm_send(d$a, strrep("x", n))
    expect_identical(nchar(m$body) %% 4L, 0L)
    if (n %% 2 == 0) m$body <- sub("=+$", "", m$body)
    expect_identical(olm_read(d$b, m), strrep("x", n))
  }
  empty <- kqs("olm_encrypt", d$b, raw(0))
  expect_identical(kqs("olm_decrypt", d$a, empty$type, empty$body), raw(0))
  # Two encryptions of the same bytes differ.
  expect_false(identical(olm_send(d$a, "same")$body, olm_send(d$a, "same")$body))
})

test_that("messages arrive out of order, once each", {
  d <- olm_turn(olm_pair())
  m <- lapply(1:3, function(i) olm_send(d$a, paste("message", i)))
  for (i in c(3, 1, 2)) expect_identical(olm_read(d$b, m[[i]]), paste("message", i))
  for (i in 1:3) {
    expect_error_message(olm_read(d$b, m[[i]]), "olm decrypt failed")
  }
  expect_identical(olm_read(d$b, olm_send(d$a, "new")), "new")
})

test_that("a message may be 2000 positions ahead, not 2001", {
  d <- olm_turn(olm_pair())
  m <- lapply(0:2001, function(i) olm_send(d$a, as.character(i)))
  # Bob expects index 0 of this chain: m[[2002]] is 2001 ahead.
  expect_error_message(olm_read(d$b, m[[2002]]), "olm decrypt failed")
  expect_identical(olm_read(d$b, m[[2001]]), "2000")
  expect_identical(olm_read(d$b, m[[2002]]), "2001")
  # Of the 2000 skipped, only the newest 40 keys were kept.
  expect_identical(olm_read(d$b, m[[1961]]), "1960")
  expect_error_message(olm_read(d$b, m[[1960]]), "olm decrypt failed")
})

test_that("the 41st skipped key pushes out the oldest", {
  d <- olm_turn(olm_pair())
  m <- lapply(0:41, function(i) olm_send(d$a, as.character(i)))
  expect_identical(olm_read(d$b, m[[42]]), "41")  # skips 0 to 40: 41 keys
  expect_error_message(olm_read(d$b, m[[1]]), "olm decrypt failed")
  for (i in 2:41) expect_identical(olm_read(d$b, m[[i]]), as.character(i - 1))
})

test_that("a sixth receiving chain drops the oldest", {
  d <- olm_pair()
  held <- list(olm_send(d$a, "held 1"), olm_send(d$a, "held 2"))
  for (i in 1:5) olm_turn(d)  # Bob now has five chains, the first one oldest
  expect_identical(olm_read(d$b, held[[1]]), "held 1")
  olm_turn(d)  # a sixth
  expect_error_message(olm_read(d$b, held[[2]]), "olm decrypt failed")
  olm_turn(d)
})

test_that("a tampered message fails and leaves the session usable", {
  d <- olm_turn(olm_pair())
  m <- olm_send(d$a, "genuine")
  for (at in c(-1L, -8L, 5L)) {  # MAC bytes and a ratchet key byte
    expect_error_message(kqs("olm_decrypt", d$b, 1L, olm_tamper(m$body, at)),
                         "olm decrypt failed")
  }
  expect_identical(olm_read(d$b, m), "genuine")
})

test_that("a body given with the wrong type never decrypts", {
  d <- olm_devices()
  a <- kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk)
  pre_key <- olm_send(a, "pre-key")
  b <- kqs("olm_create_inbound", d$bob, d$alice_key, pre_key$body)$session
  normal <- olm_send(b, "normal")
  expect_error(kqs("olm_decrypt", b, 1L, pre_key$body),
               "^(invalid olm message|olm decrypt failed)$")
  expect_error(kqs("olm_decrypt", a, 0L, normal$body),
               "^(invalid olm message|olm decrypt failed)$")
  expect_identical(olm_read(a, normal), "normal")
})

test_that("message types follow the message-type rule", {
  d <- olm_turn(olm_pair())
  m <- olm_send(d$a, "typed")
  expect_identical(m$type, 1L)
  expect_error_message(kqs("olm_decrypt", d$b, 2L, m$body), "invalid olm message")
  expect_error_message(kqs("olm_decrypt", d$b, -1L, m$body), "invalid olm message")
  expect_error_message(kqs("olm_decrypt", d$b, NA_integer_, m$body),
                       "'message_type' cannot be an integer: i32 equals R's NA for integers.")
  expect_error_message(kqs("olm_decrypt", d$b, "1", m$body),
                       "'message_type' cannot be an integer: Unsupported R type.")
  expect_error_message(kqs("olm_decrypt", d$b, 1:2, m$body),
                       "'message_type' is expected to be a scalar.")
  # An unknown type with a body that is not base64: the body is looked at first.
  expect_error_message(kqs("olm_decrypt", d$b, 7L, "not*base64"), "olm body is not valid base64")
  expect_identical(rawToChar(kqs("olm_decrypt", d$b, 1.4, m$body)), "typed")
})

test_that("decrypt checks its arguments in order", {
  d <- olm_pair()
  m <- olm_send(d$a, "x")
  expect_error_message(kqs("olm_decrypt", "no handle", 1:2, c("a", "b")),
                       "'message_type' is expected to be a scalar.")
  expect_error_message(kqs("olm_decrypt", "no handle", 1L, c("a", "b")),
                       "'body' is expected to be a scalar.")
  expect_error_message(kqs("olm_decrypt", "no handle", 1L, "!!"), "expected externalptr")
  expect_error_message(kqs("olm_decrypt", d$b, 1L, "AAA*"), "olm body is not valid base64")
  expect_error_message(kqs("olm_decrypt", d$b, 1L, "AAAA"), "invalid olm message")
  expect_error(kqs("olm_decrypt", d$bob, 1L, m$body), "kq.seal::OlmSession")
  expect_error_message(kqs("olm_decrypt", released_copy(d$b), 1L, m$body),
                       internal_failure("kqs_olm_decrypt"))
  expect_identical(olm_read(d$b, m), "x")
})

test_that("encrypt takes a session handle and a raw vector", {
  d <- olm_pair()
  expect_error_message(kqs("olm_encrypt", "no handle", "text"), "expected externalptr")
  expect_error_message(kqs("olm_encrypt", d$a, "text"), "expected raw vector")
  expect_error_message(kqs("olm_encrypt", d$a, list(as.raw(1))), "expected raw vector")
  expect_error(kqs("olm_encrypt", d$alice, raw(1)), "kq.seal::OlmSession")
  expect_error_message(kqs("olm_encrypt", released_copy(d$a), raw(1)),
                       internal_failure("kqs_olm_encrypt"))
})

test_that("a one-time key serves one session; a fallback key serves many", {
  d <- olm_devices()
  otk_id <- names(kqs("account_one_time_keys", d$bob))
  m <- olm_send(kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk), "once")
  expect_identical(kqs("olm_create_inbound", d$bob, d$alice_key, m$body)$plaintext,
                   charToRaw("once"))
  expect_false(otk_id %in% names(kqs("account_one_time_keys", d$bob)))
  expect_error_message(kqs("olm_create_inbound", d$bob, d$alice_key, m$body),
                       "create_inbound_session failed")

  fallback <- kqs("account_fallback_key", d$bob)$curve25519
  f <- olm_send(kqs("olm_create_outbound", d$alice, d$bob_key, fallback), "fallback")
  for (i in 1:2) {
    expect_identical(kqs("olm_create_inbound", d$bob, d$alice_key, f$body)$plaintext,
                     charToRaw("fallback"))
  }
  kqs("account_fallback_key", d$bob)  # the key is now the previous one: still good
  expect_identical(kqs("olm_create_inbound", d$bob, d$alice_key, f$body)$plaintext,
                   charToRaw("fallback"))
})

test_that("a pre-key message from another device than claimed changes nothing", {
  d <- olm_devices()
  keys_before <- kqs("account_one_time_keys", d$bob)
  m <- olm_send(kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk), "hi")
  other <- kqs("account_identity_keys", kqs("account_new"))$curve25519
  expect_error_message(kqs("olm_create_inbound", d$bob, other, m$body),
                       "create_inbound_session failed")
  expect_error_message(kqs("olm_create_inbound", d$bob, d$alice_key, olm_tamper(m$body)),
                       "create_inbound_session failed")
  expect_identical(kqs("account_one_time_keys", d$bob), keys_before)
  expect_identical(kqs("olm_create_inbound", d$bob, d$alice_key, m$body)$plaintext,
                   charToRaw("hi"))
})

test_that("outbound creation checks its arguments and key texts", {
  d <- olm_devices()
  zero_key <- strrep("A", 43)
  expect_error_message(kqs("olm_create_outbound", d$alice, d$bob_key, zero_key),
                       "create_outbound_session failed (e.g. non-contributory Diffie-Hellman key)")
  expect_error_message(kqs("olm_create_outbound", 1, c(d$bob_key, d$bob_key), 5),
                       "'peer_curve25519' is expected to be a scalar.")
  expect_error_message(kqs("olm_create_outbound", 1, d$bob_key, NULL),
                       "'peer_otk' is expected to be a scalar.")
  expect_error_message(kqs("olm_create_outbound", 1, d$bob_key, d$bob_otk),
                       "expected externalptr")
  bad_texts <- c(
    "42 characters" = substr(d$bob_key, 1, 42),
    "44 without padding" = paste0(d$bob_key, "A"),
    "outside the alphabet" = paste0(substr(d$bob_key, 1, 42), "*"),
    "a number" = "5"
  )
  for (text in bad_texts) {
    expect_error_message(kqs("olm_create_outbound", d$alice, text, d$bob_otk),
                         "invalid curve25519 base64 key")
    expect_error_message(kqs("olm_create_outbound", d$alice, d$bob_key, text),
                         "invalid curve25519 base64 key")
  }
  expect_error_message(kqs("olm_create_outbound", d$alice, d$bob_key, 5),
                       "invalid curve25519 base64 key")
  # 44 characters ending in "=" decode to the same 32 bytes.
  padded <- kqs("olm_create_outbound", d$alice, paste0(d$bob_key, "="), paste0(d$bob_otk, "="))
  m <- olm_send(padded, "padded keys")
  expect_identical(kqs("olm_create_inbound", d$bob, d$alice_key, m$body)$plaintext,
                   charToRaw("padded keys"))
})

test_that("inbound creation checks its arguments, then the body, then the message", {
  d <- olm_devices()
  a <- kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk)
  m <- olm_send(a, "hi")
  expect_error_message(kqs("olm_create_inbound", "x", c("a", "b"), list()),
                       "'peer_curve25519' is expected to be a scalar.")
  expect_error_message(kqs("olm_create_inbound", "x", d$alice_key, list()),
                       "'prekey_b64' is expected to be a scalar.")
  expect_error_message(kqs("olm_create_inbound", "x", d$alice_key, m$body),
                       "expected externalptr")
  expect_error_message(kqs("olm_create_inbound", d$bob, "short", "!"),
                       "invalid curve25519 base64 key")
  expect_error_message(kqs("olm_create_inbound", d$bob, d$alice_key, "a!b="),
                       "prekey body is not valid base64")
  not_version_3 <- b64_encode(c(as.raw(4), b64_decode(m$body)[-1]), pad = TRUE)
  expect_error_message(kqs("olm_create_inbound", d$bob, d$alice_key, not_version_3),
                       "invalid prekey message")
  b_reply <- kqs("olm_create_inbound", d$bob, d$alice_key, m$body)$session
  normal <- olm_send(b_reply, "normal")
  expect_error_message(kqs("olm_create_inbound", d$bob, d$alice_key, normal$body),
                       "invalid prekey message")
  expect_error(kqs("olm_create_inbound", a, d$alice_key, m$body), "kq.seal::Account")
  # The body decodes the same without its padding.
  fresh <- olm_devices()
  m2 <- olm_send(kqs("olm_create_outbound", fresh$alice, fresh$bob_key, fresh$bob_otk), "xy")
  expect_identical(
    kqs("olm_create_inbound", fresh$bob, fresh$alice_key, sub("=+$", "", m2$body))$plaintext,
    charToRaw("xy"))
})

test_that("hundreds of messages both ways survive reordering within the limits", {
  seed <- 20240611
  set.seed(seed)
  d <- olm_pair()
  sides <- list(a = d$a, b = d$b)
  other <- c(a = "b", b = "a")
  in_flight <- list(a = list(), b = list())  # messages waiting for a and for b
  delivered <- 0
  reordered <- 0
  deliver <- function(side, i) {
    x <- in_flight[[side]][[i]]
    got <- olm_read(sides[[side]], x$m)
    if (!identical(got, x$text)) fail(sprintf("seed %d: %s read as %s", seed, x$text, got))
    in_flight[[side]] <<- in_flight[[side]][-i]
    delivered <<- delivered + 1
    if (i > 1) reordered <<- reordered + 1
  }
  for (step in 1:600) {
    from <- sample(c("a", "b"), 1)
    text <- sprintf("%s %d", from, step)
    to <- other[[from]]
    in_flight[[to]] <- c(in_flight[[to]],
                         list(list(m = olm_send(sides[[from]], text), text = text, step = step)))
    # Deliver a random waiting message half the time, the oldest at once when
    # it has waited 6 steps: a side makes a new chain at most every other
    # step, so no message outlives the 5 chains kept (nor the 40 keys).
    for (side in c("a", "b")) {
      queue <- in_flight[[side]]
      if (!length(queue)) next
      if (step - queue[[1]]$step >= 6) deliver(side, 1)
      else if (runif(1) < 0.5) deliver(side, sample(length(queue), 1))
    }
  }
  for (side in c("a", "b")) while (length(in_flight[[side]])) deliver(side, 1)
  expect_identical(delivered, 600)
  expect_gt(reordered, 50)
})
