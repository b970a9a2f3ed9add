# The benchmark suite: runs the engine benchmark programs, times the
# routines from R, and prints one table of medians, floors and ratios.
# `make bench` builds everything and runs it:
#   Rscript bench/run.R <package library> <build directory>
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript bench/run.R <library> <build directory>")
lib <- normalizePath(args[[1]])
build <- normalizePath(args[[2]])
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(kq.seal))

for (file in c("engine.R", "measure.R", "cases_account.R", "cases_sessions.R",
               "cases_sas_attachment.R", "cases_pickle.R", "cases_events.R", "cases_recovery.R",
               "cases_store.R", "rows.R",
               "table.R", "room_archive.R")) {
  source(file.path("bench", "r", file))
}

machine <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  sprintf("%s, %d cores; %s; %s", sub(".*: ", "", cpu[[1]]), length(cpu),
          utils::sessionInfo()$running, R.version.string)
}
load_text <- function() {
  paste(strsplit(readLines("/proc/loadavg", n = 1), " ")[[1]][1:3], collapse = " ")
}

# CPU time over real time since `start` (100% on a quiet machine: one
# thread busy throughout).
cpu_share <- function(start) {
  used <- proc.time() - start
  100 * sum(used[c("user.self", "sys.self", "user.child", "sys.child")]) / used[["elapsed"]]
}

started <- Sys.time()
load_at_start <- load_text()
clock_at_start <- proc.time()
engine <- run_engine_programs(build)
floors <- load_floors(build)
cases <- c(account_cases(floors), olm_cases(), megolm_cases(build), sas_cases(),
           attachment_cases(), pickle_cases(), events_cases(), recovery_cases(), store_cases())
r_results <- run_r_cases(cases, floors)
archive_lines <- room_archive_lines(floors, lib)

output <- c(
  sprintf("kq.seal benchmarks, %s", format(started, "%Y-%m-%d %H:%M")),
  sprintf("machine: %s", machine()),
  sprintf("load average (1, 5, 15 min): %s at start, %s at end", load_at_start, load_text()),
  "median CPU time per call of each operation and of its floor (the primitives it",
  "cannot avoid, called through libsodium and OpenSSL directly), timed in alternating",
  "blocks; ratio: median of the ratios of adjacent blocks; ! marks a missed target",
  "",
  format_table(table_rows(), engine, r_results),
  "",
  throughput_lines(engine, r_results),
  archive_lines,
  error_lines(table_rows(), engine, r_results),
  other_engine_lines(table_rows(), engine),
  sprintf("whole run: %.0f s, of which this process and its programs ran on a CPU %.0f%%",
          as.numeric(difftime(Sys.time(), started, units = "secs")), cpu_share(clock_at_start))
)
writeLines(output)
writeLines(output, file.path(build, "table.txt"))
