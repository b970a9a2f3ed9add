# Times routines from R against their floors. A case is a batch of routine
# calls; each round times one batch of calls and, next to it, enough floor
# runs to take about as long, so that both see the same load; the rounds
# alternate which goes first. Times are process CPU time (the clock of
# bench::bench_time()). A case reports the medians over the rounds of the
# time per call of each, and the median of the rounds' ratios.

r_rounds <- 15L

# A case, for the table row `row`: `make(calls)` prepares inputs for
# `calls` calls and returns list(run = function(n) CPU seconds of the next n
# calls, size = the floor's size when it depends on them). `floor` names a
# floor of bench/floors/ (the table in floors.cpp), or is a function(n)
# timing n runs of a floor that must itself be timed from R.
r_case <- function(row, floor, size, batch, make) {
  list(row = row, floor = floor, size = size, batch = as.integer(batch), make = make)
}

cpu_seconds <- function(expr) bench::bench_time(expr)[["process"]]

# The routine registered as `name`, as the package's own R code calls it.
routine <- function(name) get(name, envir = asNamespace("kq.seal"))

load_floors <- function(build) {
  dll <- dyn.load(file.path(build, "floors.so"))
  list(seconds = getNativeSymbolInfo("kqsb_floor_seconds", dll),
       empty = getNativeSymbolInfo("kqsb_empty", dll))
}

floor_timer <- function(floors, case, size) {
  if (is.function(case$floor)) return(case$floor)
  function(n) .Call(floors$seconds, case$floor, size, as.integer(n))[[1]]
}

measure_case <- function(case, floors) {
  batch <- case$batch
  prepared <- case$make((r_rounds + 2L) * batch)
  size <- if (is.null(prepared$size)) case$size else prepared$size
  floor_run <- floor_timer(floors, case, size)
  prepared$run(batch)  # warm-up: first-touch memory, caches
  invisible(gc())
  per_call <- prepared$run(batch) / batch
  floor_runs <- if (is.function(case$floor)) batch else {
    floor_run(1L)
    max(1L, as.integer(round(per_call * batch / max(floor_run(1L), 1e-7))))
  }
  op <- floor <- numeric(r_rounds)
  for (r in seq_len(r_rounds)) {
    floor_first <- r %% 2L == 0L
    if (floor_first) floor[r] <- floor_run(floor_runs) / floor_runs
    invisible(gc())
    op[r] <- prepared$run(batch) / batch
    if (!floor_first) floor[r] <- floor_run(floor_runs) / floor_runs
  }
  list(op = median(op), floor = median(floor), ratio = median(op / floor))
}

# Every case, with the error message of any that could not run (a routine
# not built yet, say) in place of its times.
run_r_cases <- function(cases, floors) {
  results <- list()
  for (case in cases) {
    message(sprintf("==> R: %s", case$row))
    results[[case$row]] <- tryCatch(measure_case(case, floors),
                               error = function(e) list(error = conditionMessage(e)))
  }
  results
}
