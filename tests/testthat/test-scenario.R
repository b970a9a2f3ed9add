test_that("the scenario run under gctorture by make fuzz-r touches every routine", {
  called <- every_routine_scenario()
  registered <- names(getDLLRegisteredRoutines("kq.seal")$.Call)
  expect_setequal(called, registered)
})
