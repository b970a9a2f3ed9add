# Two devices for Olm tests: Alice starts a session with one of Bob's
# one-time keys; `olm_pair()` also lets Bob answer her first message.
olm_devices <- function() {
  alice <- kqs("account_new")
  bob <- kqs("account_new")
  kqs("account_generate_one_time_keys", bob, 1)
  list(alice = alice, bob = bob,
       alice_key = kqs("account_identity_keys", alice)$curve25519,
       bob_key = kqs("account_identity_keys", bob)$curve25519,
       bob_otk = kqs("account_one_time_keys", bob)[[1]])
}

olm_pair <- function() {
  d <- olm_devices()
  d$a <- kqs("olm_create_outbound", d$alice, d$bob_key, d$bob_otk)
  first <- kqs("olm_encrypt", d$a, charToRaw("first"))
  d$b <- kqs("olm_create_inbound", d$bob, d$alice_key, first$body)$session
  d
}

olm_send <- function(session, text) kqs("olm_encrypt", session, charToRaw(text))
olm_read <- function(session, message) {
  rawToChar(kqs("olm_decrypt", session, message$type, message$body))
}

# One ratchet turn each way: Alice to Bob, then Bob to Alice.
olm_turn <- function(d) {
  stopifnot(olm_read(d$b, olm_send(d$a, "ping")) == "ping")
  stopifnot(olm_read(d$a, olm_send(d$b, "pong")) == "pong")
  invisible(d)
}

# A message body with one bit of one byte flipped; `at` counts from the end
# when negative.
olm_tamper <- function(body, at = -1L) {
  bytes <- b64_decode(body)
  i <- if (at < 0) length(bytes) + at + 1L else at
  bytes[i] <- xor(bytes[i], as.raw(1))
  b64_encode(bytes, pad = TRUE)
}
