test_that("pickle keys are 32 fresh random bytes that pickles accept", {
  keys <- lapply(1:200, function(i) pickle_key())
  expect_true(all(vapply(keys, function(k) is.raw(k) && length(k) == 32L, logical(1))))
  expect_identical(anyDuplicated(keys), 0L)
  # Each byte position takes many values over the keys: no fixed or
  # zeroed part (a fixed byte would show one value, 200 random ones show
  # well over 100 distinct values in expectation).
  columns <- do.call(rbind, lapply(keys, as.integer))
  expect_gt(min(apply(columns, 2, function(v) length(unique(v)))), 100)

  alice <- account_new()
  text <- pickle(alice, keys[[1]])
  expect_identical(account_identity_keys(unpickle(text, keys[[1]], "account")),
                   account_identity_keys(alice))
  expect_error(unpickle(text, keys[[2]], "account"), class = "kq_seal_error_pickle")
  # Printing shows the size, never the bytes.
  expect_identical(format(keys[[1]]), "<secret: 32 bytes>")
})
