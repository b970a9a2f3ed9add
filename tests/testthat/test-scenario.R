test_that("the scenario run under gctorture by make fuzz-r touches every routine", {
  expect_setequal(every_routine_scenario(), table_symbols())
})
