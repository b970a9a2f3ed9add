# Random calls of every routine of the table with hostile arguments mixed
# with valid ones, in a separate R process (a crash there is a failure
# here). Every error must be the one the routine's rules give for the first
# bad argument (or one of the routine's own later messages once all
# arguments pass), every result must have the routine's shape, and R's
# protection stack must stay balanced over more successful calls than it
# has entries.
# KQS_HOSTILE_SEED repeats a run; `make fuzz-r` runs many more calls.

test_that("hostile arguments get exactly the errors of their argument rules", {
  seed <- as.integer(Sys.getenv("KQS_HOSTILE_SEED", sample.int(.Machine$integer.max, 1L)))
  calls <- 5000L
  cat(sprintf("\nhostile arguments: seed %d, %d random calls\n", seed, calls))
  run <- run_hostile_child(calls, seed, test_path())
  expect_identical(head(run$problems, 20), character(), info = sprintf("seed %d", seed))
  # Both kinds of outcome were seen in numbers: the valid values get calls
  # past the argument checks.
  expect_gt(run$outcomes[["results"]], calls / 10)
  expect_gt(run$outcomes[["errors"]], calls / 10)
  expect_gte(run$balance_successes, 51000L)
  # R is still in working order.
  account <- kqs("account_new")
  expect_length(kqs("account_identity_keys", account), 2)
})
