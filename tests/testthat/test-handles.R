test_that("a handle is a tagged external pointer with one '@' attribute", {
  account <- kqs("account_new")
  expect_identical(typeof(account), "externalptr")
  expect_identical(names(attributes(account)), "@")
  expect_identical(attr(account, "@"), as.name("@"))
})

test_that("a released handle gives the internal failure naming the routine", {
  account <- kqs("account_new")
  gone <- released_copy(account)
  for (name in c("account_identity_keys", "account_one_time_keys", "account_mark_published",
                 "account_fallback_key")) {
    expect_error_message(kqs(name, gone), internal_failure(paste0("kqs_", name)))
  }
  expect_error_message(kqs("account_sign", gone, "x"), internal_failure("kqs_account_sign"))
  expect_length(kqs("account_identity_keys", account), 2)
})

test_that("values that are not handles, or handles of another kind, are refused", {
  for (value in list("a", 1, NULL, list())) {
    expect_error_message(kqs("account_identity_keys", value), "expected externalptr")
  }
  # A foreign external pointer, with no tag.
  foreign <- methods::new("externalptr")
  expect_error_message(kqs("account_identity_keys", foreign), "expected a kq.seal::Account handle")
})

test_that("many handles can be dropped and collected", {
  for (i in 1:200) kqs("account_new")
  invisible(gc())
  account <- kqs("account_new")
  expect_length(kqs("account_identity_keys", account), 2)
})
