# Runs the engine benchmark programs (build/bench/bench_*) and reads their
# results: the median over repetitions of the CPU time per iteration, in
# seconds, named by benchmark ("op:<row>", "floor:<row>").

# Repetitions of each benchmark, run in random order across the program so
# that an operation and its floor see the same load.
engine_repetitions <- 20L
engine_min_time <- 0.02

run_engine_program <- function(program) {
  out <- tempfile(fileext = ".json")
  on.exit(unlink(out))
  status <- system2(program, c(
    sprintf("--benchmark_repetitions=%d", engine_repetitions),
    "--benchmark_enable_random_interleaving=true",
    sprintf("--benchmark_min_time=%g", engine_min_time),
    "--benchmark_report_aggregates_only=true",
    paste0("--benchmark_out=", out), "--benchmark_out_format=json"
  ), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(sprintf("%s failed with status %d", basename(program), status))
  runs <- jsonlite::fromJSON(out)$benchmarks
  read_engine_runs(runs)
}

# Medians, and the message of any benchmark that stopped with an error.
read_engine_runs <- function(runs) {
  # Fixed iteration counts show in the name ("op:x/iterations:300").
  runs$run_name <- sub("/iterations:[0-9]+$", "", runs$run_name)
  unit <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)
  medians <- runs[!is.na(runs$aggregate_name) & runs$aggregate_name == "median", ]
  seconds <- setNames(medians$cpu_time * unit[medians$time_unit], medians$run_name)
  errors <- character(0)
  if ("error_occurred" %in% names(runs)) {
    failed <- runs[!is.na(runs$error_occurred) & runs$error_occurred, ]
    errors <- setNames(as.character(failed$error_message), failed$run_name)
  }
  list(seconds = seconds, errors = errors[!duplicated(names(errors))])
}

run_engine_programs <- function(build) {
  programs <- sort(list.files(build, pattern = "^bench_[a-z0-9_]+$", full.names = TRUE))
  seconds <- numeric(0)
  errors <- character(0)
  for (program in programs) {
    message(sprintf("==> engine: %s", basename(program)))
    result <- run_engine_program(program)
    seconds <- c(seconds, result$seconds)
    errors <- c(errors, result$errors)
  }
  list(seconds = seconds, errors = errors)
}
