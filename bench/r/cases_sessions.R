# R-level cases: Olm and Megolm sessions.

payload_1k <- as.raw(rep_len(c(0:255), 1024))

olm_cases <- function() {
  account_new <- routine(".kqs_account_new")
  generate <- routine(".kqs_account_generate_one_time_keys")
  identity_keys <- routine(".kqs_account_identity_keys")
  one_time_keys <- routine(".kqs_account_one_time_keys")
  outbound <- routine(".kqs_olm_create_outbound")
  inbound <- routine(".kqs_olm_create_inbound")
  encrypt <- routine(".kqs_olm_encrypt")
  decrypt <- routine(".kqs_olm_decrypt")

  # Alice and Bob with `keys` one-time keys of Bob's.
  devices <- function(keys) {
    d <- list(alice = .Call(account_new), bob = .Call(account_new))
    .Call(generate, d$bob, as.integer(keys))
    d$alice_key <- .Call(identity_keys, d$alice)$curve25519
    d$bob_key <- .Call(identity_keys, d$bob)$curve25519
    d$bob_otks <- unlist(.Call(one_time_keys, d$bob))
    d
  }
  # After a message each way and Alice's next, both sending chains are
  # active: an encryption is one chain step.
  conversation <- function() {
    d <- devices(1)
    d$a <- .Call(outbound, d$alice, d$bob_key, d$bob_otks[[1]])
    first <- .Call(encrypt, d$a, raw(16))
    d$b <- .Call(inbound, d$bob, d$alice_key, first$body)$session
    reply <- .Call(encrypt, d$b, raw(16))
    .Call(decrypt, d$a, reply$type, reply$body)
    again <- .Call(encrypt, d$a, raw(16))
    .Call(decrypt, d$b, again$type, again$body)
    d
  }
  next_calls <- function() {
    used <- 0L
    function(n) {
      take <- used + seq_len(n)
      used <<- used + n
      take
    }
  }

  list(
    r_case("olm_outbound", "olm_outbound", 0, 100, function(calls) {
      d <- devices(1)
      otk <- d$bob_otks[[1]]
      list(run = function(n) {
        cpu_seconds(for (i in seq_len(n)) .Call(outbound, d$alice, d$bob_key, otk))
      })
    }),
    r_case("olm_encrypt_1KiB", "olm_encrypt", 1024, 2000, function(calls) {
      d <- conversation()
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(encrypt, d$a, payload_1k)))
    }),
    r_case("olm_decrypt_1KiB", "olm_decrypt", 1024, 2000, function(calls) {
      d <- conversation()
      bodies <- vapply(seq_len(calls), function(i) .Call(encrypt, d$a, payload_1k)$body, "")
      take <- next_calls()
      list(run = function(n) {
        which <- take(n)
        cpu_seconds(for (i in which) .Call(decrypt, d$b, 1L, bodies[[i]]))
      })
    }),
    r_case("olm_inbound_1KiB", "olm_inbound", 1024, 20, function(calls) {
      d <- devices(calls)
      bodies <- vapply(d$bob_otks, function(otk) {
        .Call(encrypt, .Call(outbound, d$alice, d$bob_key, otk), payload_1k)$body
      }, "")
      take <- next_calls()
      list(run = function(n) {
        which <- take(n)
        cpu_seconds(for (i in which) .Call(inbound, d$bob, d$alice_key, bodies[[i]]))
      })
    })
  )
}

megolm_cases <- function(build) {
  outbound_new <- routine(".kqs_megolm_outbound_new")
  outbound_info <- routine(".kqs_megolm_outbound_info")
  inbound_new <- routine(".kqs_megolm_inbound_new")
  encrypt <- routine(".kqs_megolm_encrypt")
  decrypt <- routine(".kqs_megolm_decrypt")

  list(
    r_case("megolm_encrypt_1KiB", "megolm_encrypt", 1024, 300, function(calls) {
      sender <- .Call(outbound_new)
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(encrypt, sender, payload_1k)))
    }),
    r_case("megolm_decrypt_1KiB", "megolm_decrypt", 1024, 150, function(calls) {
      sender <- .Call(outbound_new)
      receiver <- .Call(inbound_new, .Call(outbound_info, sender)$session_key)
      messages <- vapply(seq_len(calls), function(i) .Call(encrypt, sender, payload_1k), "")
      used <- 0L
      list(run = function(n) {
        which <- used + seq_len(n)
        used <<- used + n
        cpu_seconds(for (i in which) .Call(decrypt, receiver, messages[[i]]))
      })
    }),
    # The routines alone would take 2^24 encryptions to reach the message,
    # so a small program writes the key and the message.
    r_case("megolm_decrypt_far_1KiB", "megolm_decrypt_far", 1024, 50, function(calls) {
      lines <- system2(file.path(build, "far_megolm_message"), stdout = TRUE)
      receivers <- lapply(seq_len(calls + 1L), function(i) .Call(inbound_new, lines[[1]]))
      message <- lines[[2]]
      # The spare receiver checks the message; the others are timed.
      if (.Call(decrypt, receivers[[calls + 1L]], message)$message_index != 2^24 + 5) {
        stop("the far message is not at 2^24 + 5")
      }
      used <- 0L
      list(run = function(n) {
        which <- used + seq_len(n)
        used <<- used + n
        cpu_seconds(for (i in which) .Call(decrypt, receivers[[i]], message))
      })
    })
  )
}
