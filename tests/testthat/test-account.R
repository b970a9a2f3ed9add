test_that("identity keys are two 43-character texts, curve25519 first, stable", {
  account <- kqs("account_new")
  keys <- kqs("account_identity_keys", account)
  expect_named(keys, c("curve25519", "ed25519"))
  expect_identical(nchar(unlist(keys)), c(curve25519 = 43L, ed25519 = 43L))
  expect_identical(kqs("account_identity_keys", account), keys)
  expect_false(identical(kqs("account_identity_keys", kqs("account_new")), keys))
})

test_that("one-time keys are listed by id until published", {
  account <- kqs("account_new")
  empty <- kqs("account_one_time_keys", account)
  expect_identical(empty, setNames(list(), character(0)))

  expect_null(kqs("account_generate_one_time_keys", account, 3L))
  keys <- kqs("account_one_time_keys", account)
  expect_setequal(names(keys), c("AAAAAAAAAAA", "AAAAAAAAAAE", "AAAAAAAAAAI"))
  expect_true(all(nchar(unlist(keys)) == 43))

  expect_null(kqs("account_mark_published", account))
  expect_length(kqs("account_one_time_keys", account), 0)
  kqs("account_generate_one_time_keys", account, 3)
  expect_setequal(names(kqs("account_one_time_keys", account)),
                  c("AAAAAAAAAAM", "AAAAAAAAAAQ", "AAAAAAAAAAU"))
})

test_that("the 5000-key cap drops the lowest ids, also from the unpublished list", {
  account <- kqs("account_new")
  kqs("account_generate_one_time_keys", account, 4999)
  kqs("account_generate_one_time_keys", account, 3)
  keys <- kqs("account_one_time_keys", account)
  expect_length(keys, 5000)
  expect_false(any(c("AAAAAAAAAAA", "AAAAAAAAAAE") %in% names(keys)))
  expect_true("AAAAAAAAAAI" %in% names(keys))
})

test_that("a huge count makes only the keys that survive the cap", {
  account <- kqs("account_new")
  kqs("account_generate_one_time_keys", account, 2)
  kqs("account_generate_one_time_keys", account, 1e19)  # an exact double
  keys <- kqs("account_one_time_keys", account)
  expect_length(keys, 5000)
  # The survivors carry the last ids of the range: 1e19 + 2 - 5000 and on.
  ids <- vapply(names(keys), function(id) sum(as.numeric(b64_decode(id)) * 256^(7:0)), 0)
  expect_equal(min(ids), 1e19 + 2 - 5000)
  # Ids never wrap: a second such request would pass 2^64 - 1.
  expect_error_message(kqs("account_generate_one_time_keys", account, 1e19),
                       "cannot generate that many one-time keys: key ids would pass 2^64 - 1")
  expect_identical(kqs("account_one_time_keys", account), keys)
})

test_that("fallback keys rotate with their own counter", {
  account <- kqs("account_new")
  kqs("account_generate_one_time_keys", account, 2)
  first <- kqs("account_fallback_key", account)
  expect_named(first, c("key_id", "curve25519"))
  expect_identical(first$key_id, "AAAAAAAAAAA")
  second <- kqs("account_fallback_key", account)
  expect_identical(second$key_id, "AAAAAAAAAAE")
  expect_false(identical(second$curve25519, first$curve25519))
  kqs("account_mark_published", account)
  expect_identical(kqs("account_fallback_key", account)$key_id, "AAAAAAAAAAI")
})

test_that("signatures are deterministic and over the exact UTF-8 bytes", {
  account <- kqs("account_new")
  ed25519 <- kqs("account_identity_keys", account)$ed25519
  text <- "{\"caf\u00e9\":\"\u2603\"}"
  signature <- kqs("account_sign", account, text)
  expect_identical(nchar(signature), 86L)
  expect_identical(kqs("account_sign", account, text), signature)
  expect_true(kqs("ed25519_verify", ed25519, charToRaw(enc2utf8(text)), signature))
  expect_false(kqs("ed25519_verify", ed25519, charToRaw("other"), signature))
  expect_true(kqs("ed25519_verify", ed25519, raw(0), kqs("account_sign", account, "")))
})
