# The key upload body: exact shapes, every signature verifiable.

test_that("the upload body holds signed device, one-time and fallback keys", {
  bot <- account_new()
  account_generate_one_time_keys(bot, 3)
  fallback <- account_generate_fallback_key(bot)
  ids <- account_identity_keys(bot)
  one_time <- account_one_time_keys(bot)
  text <- keys_upload_body(bot, "@bot:example.org", "BOTDEV", fallback_key = fallback)
  expect_identical(canonical_json(text), unclass(text))
  body <- jsonlite::fromJSON(text, simplifyVector = FALSE)
  expect_identical(names(body), c("device_keys", "fallback_keys", "one_time_keys"))
  verified <- function(x) {
    verify_json(canonical_json(x), "@bot:example.org", "BOTDEV", ids$ed25519)
  }

  device <- body$device_keys
  expect_identical(names(device), c("algorithms", "device_id", "keys", "signatures", "user_id"))
  expect_identical(device$algorithms, list("m.olm.v1.curve25519-aes-sha2", "m.megolm.v1.aes-sha2"))
  expect_identical(device$keys, list(`curve25519:BOTDEV` = ids$curve25519,
                                     `ed25519:BOTDEV` = ids$ed25519))
  expect_identical(c(device$user_id, device$device_id), c("@bot:example.org", "BOTDEV"))
  expect_true(verified(device))

  expect_setequal(names(body$one_time_keys), paste0("signed_curve25519:", names(one_time)))
  for (id in names(one_time)) {
    object <- body$one_time_keys[[paste0("signed_curve25519:", id)]]
    expect_identical(names(object), c("key", "signatures"))
    expect_identical(object$key, one_time[[id]])
    expect_true(verified(object))
  }

  object <- body$fallback_keys[[paste0("signed_curve25519:", fallback$key_id)]]
  expect_length(body$fallback_keys, 1L)
  expect_identical(names(object), c("fallback", "key", "signatures"))
  expect_identical(object$fallback, TRUE)
  expect_identical(object$key, fallback$curve25519)
  expect_true(verified(object))
  # The fallback flag is signed: without it the signature fails.
  object$fallback <- NULL
  expect_false(verified(object))
})

test_that("published keys are left out, and so are the device keys on request", {
  bot <- account_new()
  account_generate_one_time_keys(bot, 1)
  first <- jsonlite::fromJSON(keys_upload_body(bot, "@b:x", "D"), simplifyVector = FALSE)
  expect_identical(names(first), c("device_keys", "one_time_keys"))
  # Building the body marks nothing: a retry gets the same keys.
  expect_length(account_one_time_keys(bot), 1L)
  account_mark_published(bot)
  expect_identical(unclass(keys_upload_body(bot, "@b:x", "D", device_keys = FALSE)), "{}")
  account_generate_one_time_keys(bot, 1)
  later <- jsonlite::fromJSON(keys_upload_body(bot, "@b:x", "D", FALSE), simplifyVector = FALSE)
  expect_identical(names(later), "one_time_keys")
  expect_length(later$one_time_keys, 1L)
})

test_that("arguments are checked", {
  bot <- account_new()
  expect_error(keys_upload_body(bot, "@b:x", "D", device_keys = NA),
               class = "kq_seal_error_argument")
  expect_error(keys_upload_body(bot, "@b:x", "D", fallback_key = "key"),
               class = "kq_seal_error_argument")
  expect_error(keys_upload_body(bot, NA, "D"), class = "kq_seal_error_argument")
  expect_error(keys_upload_body(list(), "@b:x", "D"), class = "kq_seal_error_argument")
})
