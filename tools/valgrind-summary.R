# Reads the memcheck logs that `make valgrind` leaves in DIR (one per
# process: the R running the tests and the R processes it starts) and the
# test counts, prints the error totals with the first error reports, and
# fails when memcheck found an error or a test failed.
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
errors <- vapply(runs, function(r) r$errors, integer(1))
suppressed <- vapply(runs, function(r) r$suppressed, integer(1))
# A process whose log has no summary was cut short (a crash under valgrind).
unfinished <- vapply(runs, function(r) is.na(r$errors) && grepl("exec/R", r$command), logical(1))
counts <- if (file.exists(file.path(dir, "r.counts"))) {
  as.integer(readLines(file.path(dir, "r.counts")))
} else c(0L, 1L)

cat(sprintf("valgrind memcheck: %d processes, %d errors, %d suppressed; R tests: %d passed, %d failed\n",
            length(runs), sum(errors, na.rm = TRUE), sum(suppressed), counts[[1]], counts[[2]]))
for (r in runs[!is.na(errors) & errors > 0]) {
  cat(sprintf("--- %s (%s): %d errors\n", r$path, r$command, r$errors))
  first <- grep("^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ .*lost)",
                r$lines)[1]
  if (!is.na(first)) cat(r$lines[first:min(length(r$lines), first + 25)], sep = "\n")
}
for (r in runs[unfinished]) cat(sprintf("--- %s (%s): no error summary\n", r$path, r$command))
quit(status = if (sum(errors, na.rm = TRUE) > 0 || any(unfinished) || counts[[2]] > 0) 1 else 0)
