# Native failures as the R functions raise them: a class per kind of fault,
# the routine's own message kept verbatim, the user's call kept.

test_that("native failures become classed conditions keeping the native message", {
  fx <- api_fixture()
  sas_established <- sas_new()
  sas_establish(sas_established, sas_public_key(sas_new()))
  tampered <- fx$sealed
  tampered$data[1] <- xor(tampered$data[1], as.raw(1))
  cases <- list(
    list(quote(olm_outbound_new(fx$alice, "AAAA", fx$bob_otk)), "kq_seal_error_key",
         "invalid curve25519 base64 key"),
    list(quote(ed25519_verify("AAAA", "x", fx$signature)), "kq_seal_error_key",
         "invalid ed25519 public key (base64)"),
    list(quote(megolm_inbound_new("AAAA")), "kq_seal_error_key", "invalid session_key base64"),
    list(quote(olm_inbound_new(fx$bob, fx$alice_ids$curve25519, "AAAA")),
         "kq_seal_error_bad_message", "invalid prekey message"),
    list(quote(olm_decrypt(fx$to_bob, 1L, "@@@@")), "kq_seal_error_bad_message",
         "olm body is not valid base64"),
    list(quote(megolm_decrypt(fx$reader, "AAAA")), "kq_seal_error_bad_message",
         "invalid megolm ciphertext"),
    list(quote(olm_inbound_new(fx$bob, fx$bob_ids$curve25519, fx$first)),
         "kq_seal_error_authentication", "create_inbound_session failed"),
    list(quote(attachment_decrypt(tampered)), "kq_seal_error_authentication",
         "attachment integrity check failed"),
    list(quote(sas_bytes(fx$sas, "info")), "kq_seal_error_state",
         "SAS shared secret is not established"),
    list(quote(sas_establish(sas_established, sas_public_key(fx$sas))), "kq_seal_error_state",
         "SAS ephemeral key already consumed"),
    list(quote(unpickle(pickle(fx$alice, fx$key), rev(fx$key), "account")),
         "kq_seal_error_pickle", "invalid account pickle"),
    list(quote(unpickle(pickle(fx$alice, fx$key), fx$key, "megolm_inbound")),
         "kq_seal_error_pickle", "invalid inbound group session pickle")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    what <- deparse(case[[1]])
    expect_s3_class(e, c(case[[2]], "kq_seal_error", "error", "condition"), exact = TRUE)
    expect_identical(e$native_message, case[[3]], info = what)
    expect_match(conditionMessage(e), case[[3]], fixed = TRUE, info = what)
    expect_identical(e$call[[1]], case[[1]][[1]], info = what)
  }
})

test_that("every message a routine may raise maps to a class", {
  internal_only <- c("no fallback key produced", "attachment randomness unavailable",
                     "attachment counter exhausted", "pickle key randomness unavailable")
  messages <- unique(unlist(lapply(hostile_routines, `[[`, "content")))
  frame <- c("'canonical_json' is expected to be a scalar.",
             "'n' cannot be a usize: Negative value not expected.",
             "'message_type' cannot be an integer: Equals R's NaN.", "expected raw vector",
             "expected externalptr", "expected a kq.seal::Account handle",
             "expected a SAS handle", "expected a live SAS handle", "key must be raw(32)",
             "key must be raw(32) (got 31 bytes)")
  classes <- vapply(c(messages, frame), kq.seal:::native_class, "")
  expect_setequal(names(classes[classes == "kq_seal_error_internal"]), internal_only)
  expect_true(all(classes[frame] == "kq_seal_error_argument"))
  expect_identical(kq.seal:::native_class("kq.seal: an internal failure happened in 'x'"),
                   "kq_seal_error_internal")
})

test_that("a Megolm message before the first known index is told apart from a forged one", {
  room <- megolm_outbound_new()
  early <- lapply(1:2, function(i) megolm_encrypt(room, paste("early", i)))
  late_key <- megolm_outbound_info(room)$session_key
  late <- megolm_encrypt(room, "late")
  # An imported session that starts at index 2, as a key backup gives it.
  imported <- megolm_inbound_import(megolm_inbound_export(megolm_inbound_new(late_key)))
  expect_identical(megolm_inbound_info(imported)$first_known_index, 2L)

  e <- tryCatch(megolm_decrypt(imported, early[[1]]), error = identity)
  expect_s3_class(e, c("kq_seal_error_unknown_index", "kq_seal_error", "error", "condition"),
                  exact = TRUE)
  expect_identical(e$message_index, 0L)
  expect_identical(e$first_known_index, 2L)
  expect_identical(e$native_message, "megolm decrypt failed")
  expect_match(conditionMessage(e), "message 0 is older than the session's first known index 2",
               fixed = TRUE)
  expect_identical(tryCatch(megolm_decrypt(imported, early[[2]]), error = identity)$message_index,
                   1L)

  # A flipped bit in the ciphertext, in the MAC and in the signature: each an
  # authentication failure at the message's own index, never unknown_index.
  bytes <- b64_decode(late)
  n <- length(bytes)
  for (position in c(8L, n - 70L, n - 10L)) {
    forged <- bytes
    forged[position] <- xor(forged[position], as.raw(1))
    e <- tryCatch(megolm_decrypt(imported, b64_encode(forged)), error = identity)
    expect_s3_class(e, c("kq_seal_error_authentication", "kq_seal_error", "error", "condition"),
                    exact = TRUE)
    expect_identical(e$message_index, 2L)
    expect_identical(e$native_message, "megolm decrypt failed")
  }
  # The session is still usable after the failures.
  expect_identical(rawToChar(megolm_decrypt(imported, late)$plaintext), "late")
})
