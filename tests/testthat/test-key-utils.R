test_that("curve25519_is_valid follows the key text rule", {
  zeros <- strrep("A", 43)
  cases <- list(
    list(zeros, TRUE),
    list(paste0(zeros, "="), TRUE),
    list(b64_encode(as.raw(0:31)), TRUE),
    list(strrep("A", 42), FALSE),
    list(strrep("A", 45), FALSE),
    list(strrep("A", 44), FALSE),                  # 33 bytes
    list(paste0(strrep("A", 42), "B"), FALSE),     # non-zero leftover bits
    list(paste0(strrep("A", 42), "-"), FALSE),     # outside the alphabet
    # 43 bytes with the character U+02D1 (bytes CB 91) in place of "+/": a
    # decoder that reads them as signed chars takes them for "+/".
    list(paste0(strrep("A", 39), "\u02d1", "AA"), FALSE),
    list(paste0(strrep("A", 39), "+/", "AA"), TRUE),
    list(5, FALSE),
    list("", FALSE)
  )
  for (case in cases) {
    expect_identical(kqs("curve25519_is_valid", case[[1]]), case[[2]], info = case[[1]])
  }
  expect_error_message(kqs("curve25519_is_valid", c("a", "b")),
                       "'public_key_b64' is expected to be a scalar.")
})

test_that("ed25519_verify checks key and signature texts before the message", {
  account <- kqs("account_new")
  key <- kqs("account_identity_keys", account)$ed25519
  message <- charToRaw("signed bytes")
  signature <- kqs("account_sign", account, "signed bytes")

  expect_true(kqs("ed25519_verify", key, message, signature))
  expect_true(kqs("ed25519_verify", paste0(key, "="), message, paste0(signature, "==")))
  flipped <- message
  flipped[1] <- xor(flipped[1], as.raw(1))
  expect_false(kqs("ed25519_verify", key, flipped, signature))
  sig_bytes <- b64_decode(signature)
  sig_bytes[10] <- xor(sig_bytes[10], as.raw(1))
  expect_false(kqs("ed25519_verify", key, message, b64_encode(sig_bytes)))

  bad_keys <- c(strrep("A", 42), strrep("A", 44),
                "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")  # y = 2 is not a point
  for (bad in bad_keys) {
    expect_error_message(kqs("ed25519_verify", bad, "not raw", signature),
                         "invalid ed25519 public key (base64)")
  }
  for (bad in c(b64_encode(as.raw(1:63)), b64_encode(as.raw(1:65)), "!!")) {
    expect_error_message(kqs("ed25519_verify", key, "not raw", bad),
                         "invalid ed25519 signature (base64 / length)")
  }
  expect_error_message(kqs("ed25519_verify", key, "not raw", signature), "expected raw vector")
})

test_that("ed25519_verify refuses a key that is not a curve point on every path", {
  account <- kqs("account_new")
  message <- charToRaw("signed bytes")
  signature <- kqs("account_sign", account, "signed bytes")
  not_a_point <- "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"  # y = 2
  # The point check comes before the signature and message checks and
  # before verifying, whichever of them would fail.
  cases <- list(
    list(signature = signature, message = message),
    list(signature = "!!", message = message),
    list(signature = b64_encode(as.raw(1:63)), message = message),
    list(signature = signature, message = "not raw")
  )
  for (case in cases) {
    expect_error_message(kqs("ed25519_verify", not_a_point, case$message, case$signature),
                         "invalid ed25519 public key (base64)")
  }
  # The identity point decodes (it has small order): a signature fails to
  # verify against it, which is FALSE, not an error.
  identity <- "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
  expect_false(kqs("ed25519_verify", identity, message, signature))
})

test_that("a signature whose S is not below the group order gives FALSE", {
  account <- kqs("account_new")
  key <- kqs("account_identity_keys", account)$ed25519
  sig <- b64_decode(kqs("account_sign", account, "m"))
  # Add the group order L to S (little-endian): the lax equation still holds.
  L <- as.integer(c(0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2,
                    0xde, 0xf9, 0xde, 0x14, rep(0, 15), 0x10))
  s <- as.integer(sig[33:64])
  carry <- 0L
  for (i in 1:32) {
    total <- s[i] + L[i] + carry
    s[i] <- total %% 256L
    carry <- total %/% 256L
  }
  sig[33:64] <- as.raw(s)
  expect_false(kqs("ed25519_verify", key, charToRaw("m"), b64_encode(sig)))
})
