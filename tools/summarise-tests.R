# Prints the closing line of `make check`: tests passed and failed across the
# C++ engine tests and the R tests, and fails when any test failed. Further
# arguments LABEL=FILE add the counts of other R test runs (such as the store
# tests against PostgreSQL) to the total.
args <- commandArgs(trailingOnly = TRUE)
engine_json <- args[[1]]
engine_status <- args[[2]]
r_counts <- args[[3]]
extra <- args[-(1:3)]

count_engine <- function(path, status_path) {
  status <- if (file.exists(status_path)) as.integer(readLines(status_path)) else 1L
  if (!file.exists(path)) return(c(passed = 0, failed = 1))
  text <- paste(readLines(path, warn = FALSE), collapse = "\n")
  field <- function(name) {
    as.integer(sub(sprintf('(?s)^.*?"%s": ([0-9]+).*$', name), "\\1", text, perl = TRUE))
  }
  total <- field("tests")
  failures <- field("failures")
  errors <- field("errors")
  disabled <- field("disabled")
  failed <- failures + errors
  # A sanitizer report ends the run with a non-zero status: count it.
  if (status != 0 && failed == 0) failed <- 1
  c(passed = total - failures - errors - disabled, failed = failed)
}

engine <- count_engine(engine_json, engine_status)
r <- if (file.exists(r_counts)) as.integer(readLines(r_counts)) else c(0L, 1L)
passed <- engine[["passed"]] + r[[1]]
failed <- engine[["failed"]] + r[[2]]
cat(sprintf("engine: %d passed, %d failed; R: %d passed, %d failed\n",
            engine[["passed"]], engine[["failed"]], r[[1]], r[[2]]))
for (item in extra) {
  label <- sub("=.*$", "", item)
  path <- sub("^[^=]*=", "", item)
  counts <- if (file.exists(path)) as.integer(readLines(path)) else c(0L, 1L)
  cat(sprintf("%s: %d passed, %d failed\n", label, counts[[1]], counts[[2]]))
  passed <- passed + counts[[1]]
  failed <- failed + counts[[2]]
}
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
