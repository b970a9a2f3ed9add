# Reads the memcheck logs that `make valgrind` leaves in DIR (one per
# process: the R running the tests, the R processes it starts and the shells
# between them) and the test counts, prints the error totals of the R
# processes with the first error reports, and fails when memcheck found an
# error in an R process, one was cut short, or a test failed.
#   Rscript tools/valgrind-summary.R DIR
dir <- commandArgs(trailingOnly = TRUE)[[1]]
logs <- list.files(dir, "^memcheck\\..*\\.log$", full.names = TRUE)
summary_of <- function(path) {
  lines <- readLines(path, warn = FALSE)
  total <- grep("ERROR SUMMARY:", lines, value = TRUE)
  errors <- if (length(total)) as.integer(sub(".*ERROR SUMMARY: ([0-9]+) errors.*", "\\1",
                                              total[[length(total)]])) else NA_integer_
  suppressed <- if (length(total)) as.integer(sub(".*suppressed: ([0-9]+) from.*", "\\1",
                                                  total[[length(total)]])) else 0L
  command <- sub("^==[0-9]+== Command: ", "", grep("Command:", lines, value = TRUE)[1])
  list(path = path, errors = errors, suppressed = suppressed, command = command, lines = lines)
}
runs <- lapply(logs, summary_of)
# Processes that ran R (and so could load kq.seal) are judged; the shells
# that start them are listed when memcheck reports something of theirs.
is_r <- vapply(runs, function(r) grepl("exec/R", r$command), logical(1))
errors <- vapply(runs, function(r) r$errors, integer(1))
suppressed <- vapply(runs, function(r) r$suppressed, integer(1))
# An R process whose log has no summary was cut short (a crash under
# valgrind); a log that holds only valgrind's header belongs to a process
# forked only to exec another.
header_only <- vapply(runs, function(r) !any(grepl("^==[0-9]+== [^ ]", r$lines[-(1:6)])),
                      logical(1))
unfinished <- is_r & is.na(errors) & !header_only
counts <- if (file.exists(file.path(dir, "r.counts"))) {
  as.integer(readLines(file.path(dir, "r.counts")))
} else c(0L, 1L)

r_errors <- sum(errors[is_r], na.rm = TRUE)
cat(sprintf(paste0("valgrind memcheck: %d R processes, %d errors, %d suppressed; ",
                   "R tests: %d passed, %d failed\n"),
            sum(is_r & !is.na(errors)), r_errors, sum(suppressed[is_r]), counts[[1]], counts[[2]]))
show <- function(r, label) {
  cat(sprintf("--- %s (%s): %d errors%s\n", r$path, r$command, r$errors, label))
  first <- grep("^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ .*lost)",
                r$lines)[1]
  if (!is.na(first)) cat(r$lines[first:min(length(r$lines), first + 25)], sep = "\n")
}
for (r in runs[is_r & !is.na(errors) & errors > 0]) show(r, "")
for (r in runs[!is_r & !is.na(errors) & errors > 0]) show(r, " (not an R process; not counted)")
for (r in runs[unfinished]) cat(sprintf("--- %s (%s): no error summary\n", r$path, r$command))
quit(status = if (r_errors > 0 || any(unfinished) || counts[[2]] > 0) 1 else 0)
