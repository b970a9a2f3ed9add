# The routine table (helper-hostile-table.R) is the one R-side list of the
# package's routines: it must name exactly what each of the package's shared
# libraries registers, with the registered arities.

test_that("the routine table matches the routines of every library the package loads", {
  dlls <- getNamespaceInfo(asNamespace("kq.seal"), "DLLs")
  expect_true("kq.seal" %in% names(dlls))
  registered <- unlist(lapply(names(dlls), function(dll) {
    routines <- getDLLRegisteredRoutines(dlls[[dll]])$.Call
    arities <- vapply(routines, function(r) r$numParameters, integer(1))
    paste(dll, names(routines), arities)
  }))
  rows <- vapply(hostile_routines, function(row) {
    paste(row$dll, row$symbol, length(row$args))
  }, "", USE.NAMES = FALSE)
  expect_identical(anyDuplicated(rows), 0L)
  expect_setequal(rows, registered)
  # Each row's library is one the package loads.
  expect_true(all(vapply(hostile_routines, `[[`, "", "dll") %in% names(dlls)))
})
