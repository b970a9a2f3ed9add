test_that("the scenario run under gctorture by make fuzz-r touches every routine", {
  called <- every_routine_scenario()
  registered <- c(names(getDLLRegisteredRoutines("kq.seal")$.Call),
                  names(getDLLRegisteredRoutines("kq.seal.client")$.Call))
  expect_setequal(called, registered)
})
