# Runs the engine benchmark programs (build/bench/bench_*) and reads their
# results. A row benchmark ("row:<row>", bench/engine/bench_support.h)
# reports the medians of the CPU time per call of the operation and of its
# floor over alternating blocks, and the median of the ratios of adjacent
# blocks. Any other benchmark a program holds is read as its CPU time per
# iteration.

run_engine_program <- function(program) {
  out <- tempfile(fileext = ".json")
  on.exit(unlink(out))
  status <- system2(program, c("--benchmark_min_time=0.2", paste0("--benchmark_out=", out),
                               "--benchmark_out_format=json"),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(sprintf("%s failed with status %d", basename(program), status))
  read_engine_runs(jsonlite::fromJSON(out)$benchmarks)
}

read_engine_runs <- function(runs) {
  # Fixed iteration counts show in the name ("row:x/iterations:1").
  name <- sub("/iterations:[0-9]+$", "", runs$run_name)
  is_row <- startsWith(name, "row:")
  failed <- if ("error_occurred" %in% names(runs)) {
    !is.na(runs$error_occurred) & runs$error_occurred
  } else {
    rep(FALSE, nrow(runs))
  }
  rows <- list()
  for (i in which(is_row & !failed)) {
    rows[[sub("^row:", "", name[[i]])]] <- list(
      op = runs$op_seconds[[i]], floor = runs$floor_seconds[[i]], ratio = runs$ratio[[i]])
  }
  for (i in which(failed)) {
    rows[[sub("^row:", "", name[[i]])]] <- list(error = runs$error_message[[i]])
  }
  unit <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)
  others <- which(!is_row & !failed)
  list(rows = rows,
       others = setNames(runs$cpu_time[others] * unit[runs$time_unit[others]], name[others]))
}

run_engine_programs <- function(build) {
  programs <- sort(list.files(build, pattern = "^bench_[a-z0-9_]+$", full.names = TRUE))
  rows <- list()
  others <- numeric(0)
  for (program in programs) {
    message(sprintf("==> engine: %s", basename(program)))
    result <- run_engine_program(program)
    rows <- c(rows, result$rows)
    others <- c(others, result$others)
  }
  list(rows = rows, others = others)
}
