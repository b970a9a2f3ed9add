# Runs the testthat suite against the package installed in a local library
# and writes the numbers of passed and failed tests to a file. An optional
# third argument keeps only the test files whose names match it (as
# testthat's `filter`).
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
out <- args[[2]]
filter <- if (length(args) >= 3L) args[[3]] else NULL
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir(
  "tests/testthat",
  package = "kq.seal",
  load_package = "installed",
  filter = filter,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
passed <- sum(!(df$failed > 0 | df$error) & !df$skipped)
writeLines(c(as.character(passed), as.character(failed)), out)
# Ends here explicitly: a process forked by a test (parallel::mcparallel())
# shares this script's file offset, and when it moves it R would read part
# of the script again after its last line (seen under valgrind, where the
# whole suite then ran a second time).
quit(save = "no")
