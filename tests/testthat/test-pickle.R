key <- as.raw(0:31)

test_that("the pickle key must be a raw vector of 32 bytes", {
  account <- kqs("account_new")
  for (n in c(31L, 0L, 33L)) {
    expect_error_message(kqs("account_pickle", account, as.raw(seq_len(n))),
                         sprintf("key must be raw(32) (got %d bytes)", n))
  }
  for (bad in list(NULL, "0123456789abcdef0123456789abcdef", 1:32, list(key))) {
    expect_error_message(kqs("account_pickle", account, bad), "key must be raw(32)")
  }
  # The handle is checked before the key, the text before the key.
  expect_error_message(kqs("account_pickle", "x", raw(1)), "expected externalptr")
  expect_error_message(kqs("account_unpickle", c("a", "b"), raw(1)),
                       "'blob' is expected to be a scalar.")
})

test_that("an account survives pickling with its keys, counters and flags", {
  account <- kqs("account_new")
  kqs("account_generate_one_time_keys", account, 3)
  kqs("account_fallback_key", account)
  kqs("account_mark_published", account)
  kqs("account_generate_one_time_keys", account, 2)
  text <- kqs("account_pickle", account, key)
  expect_false(grepl("=", text))
  expect_identical(kqs("account_pickle", account, key), text)

  restored <- kqs("account_unpickle", text, key)
  expect_identical(kqs("account_identity_keys", restored), kqs("account_identity_keys", account))
  expect_identical(kqs("account_one_time_keys", restored), kqs("account_one_time_keys", account))
  expect_identical(kqs("account_pickle", restored, key), text)
  expect_identical(kqs("account_sign", restored, "x"), kqs("account_sign", account, "x"))
  # Counters continue where they stopped.
  kqs("account_generate_one_time_keys", restored, 1)
  expect_true("AAAAAAAAAAU" %in% names(kqs("account_one_time_keys", restored)))
  expect_identical(kqs("account_fallback_key", restored)$key_id, "AAAAAAAAAAE")

  # Changing the account changes the text; the snapshot does not follow it.
  kqs("account_generate_one_time_keys", account, 1)
  expect_false(identical(kqs("account_pickle", account, key), text))
  expect_length(kqs("account_one_time_keys", kqs("account_unpickle", text, key)), 2)
})

test_that("an unreadable pickle gives the kind's one message, whatever the cause", {
  account <- kqs("account_new")
  text <- kqs("account_pickle", account, key)
  padded <- paste0(text, strrep("=", (4 - nchar(text) %% 4) %% 4))
  expect_identical(kqs("account_identity_keys", kqs("account_unpickle", padded, key)),
                   kqs("account_identity_keys", account))
  flip <- function(s, i) {
    chars <- strsplit(s, "")[[1]]
    chars[i] <- if (chars[i] == "A") "B" else "A"
    paste(chars, collapse = "")
  }
  damaged <- c(
    flip(text, 1), flip(text, nchar(text) %/% 2), flip(text, nchar(text)),
    substr(text, 1, nchar(text) - 1),
    paste0(substr(text, 1, 10), "\n", substr(text, 11, nchar(text))),
    "", "12"
  )
  for (bad in damaged) {
    expect_error_message(kqs("account_unpickle", bad, key), "invalid account pickle")
  }
  expect_error_message(kqs("account_unpickle", 12, key), "invalid account pickle")
  expect_error_message(kqs("account_unpickle", text, rev(key)), "invalid account pickle")
})
