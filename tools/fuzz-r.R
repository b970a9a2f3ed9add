# The long hostile-argument run behind `make fuzz-r`:
#   Rscript tools/fuzz-r.R LIB CALLS [SEED]
# 1. CALLS random calls of the routines of the table (helper-hostile-table.R)
#    with hostile arguments mixed with valid ones, judged against the
#    routines' argument rules and messages, then repeated calls until 200000 have succeeded (four times R's
#    protection stack), all in a child R process whose standard error is
#    kept in build/fuzz-r/hostile.log;
# 2. a pass through every routine, with failing calls and arguments that
#    need converting, under gctorture (a garbage collection at every
#    allocation). Random calls under gctorture are too slow to be useful:
#    the R code around each call allocates thousands of times.
# Exits with status 1 on any problem. The seed is printed first.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[[1]])
calls <- as.integer(args[[2]])
seed <- if (length(args) >= 3 && nzchar(args[[3]])) as.integer(args[[3]]) else
  sample.int(.Machine$integer.max, 1L)
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(kq.seal))
helpers <- "tests/testthat"
for (f in list.files(helpers, "^helper-", full.names = TRUE)) source(f)
dir.create("build/fuzz-r", showWarnings = FALSE, recursive = TRUE)
problems <- character()
report <- function(label, run, started) {
  cat(sprintf(paste("%s: %d random calls (%d results, %d errors), %d repeated calls",
                    "(%d results), %d internal failures reported, %d problems, %.0f s\n"),
              label, run$calls, run$outcomes[["results"]], run$outcomes[["errors"]],
              run$balance_calls, run$balance_successes, run$internal_reports,
              length(run$problems), as.numeric(Sys.time() - started, units = "secs")))
  if (length(run$problems)) cat(head(run$problems, 50), sep = "\n")
  cat(sprintf("  log: %s\n", run$log))
  run$problems
}

cat(sprintf("==> fuzz-r seed %d\n", seed))
started <- Sys.time()
run <- run_hostile_child(calls, seed, helpers, balance_successes = 200000L,
                         log = "build/fuzz-r/hostile.log")
problems <- c(problems, report("hostile arguments", run, started))

# Once without gctorture first: R compiles the scenario's functions on their
# first calls, and compiling under gctorture would take most of the time.
invisible(every_routine_scenario())
started <- Sys.time()
gctorture(TRUE)
called <- tryCatch(every_routine_scenario(), error = function(e) conditionMessage(e))
gctorture(FALSE)
registered <- table_symbols()
scenario_ok <- setequal(called, registered)
cat(sprintf("scenario under gctorture: %s, %d of %d routines called, %.0f s\n",
            if (scenario_ok) "passed" else paste("FAILED:", called[[1]]),
            length(intersect(called, registered)), length(registered),
            as.numeric(Sys.time() - started, units = "secs")))
if (!scenario_ok) problems <- c(problems, "scenario under gctorture")

cat(sprintf("==> fuzz-r seed %d: %s\n", seed,
            if (length(problems)) sprintf("%d problems", length(problems)) else "no problems"))
quit(status = if (length(problems)) 1 else 0)
