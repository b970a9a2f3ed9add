# Runs the testthat suite against the package installed in a local library
# and writes the numbers of passed and failed tests to a file.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
out <- args[[2]]
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir(
  "tests/testthat",
  package = "kq.seal",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
passed <- sum(!(df$failed > 0 | df$error) & !df$skipped)
writeLines(c(as.character(passed), as.character(failed)), out)
