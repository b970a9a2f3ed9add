# Attachment encryption speed against its floor. Times
# kqs_attachment_encrypt on 64 MiB from R and, in the same run, OpenSSL's
# own AES-256-CTR plus SHA-256 over the same 64 MiB (bench/engine/
# ctr_sha_floor.cpp, built here against the system OpenSSL). The target is a
# ratio of at most 1.3.
#
# Usage, from the repository root after `make install`:
#   Rscript bench/r/attachment.R [library directory, default build/lib]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else "build/lib"
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(kq.seal))

size <- 64 * 1024^2
rounds <- 8       # the two are timed in alternating rounds, so that both see
per_round <- 5    # the same load on a shared machine

helper <- file.path(tempdir(), "ctr_sha_floor")
flags <- system2("pkg-config", c("--cflags", "--libs", "libcrypto"), stdout = TRUE)
status <- system2("c++", c("-std=c++17", "-O2", "bench/engine/ctr_sha_floor.cpp", "-o", helper,
                           flags))
if (status != 0) stop("could not build the floor helper")

floor_seconds <- function() {
  as.numeric(system2(helper, c(format(size, scientific = FALSE), per_round), stdout = TRUE,
                     stderr = FALSE))
}
routine_seconds <- function() {
  timing <- bench::mark(.Call(encrypt, data), iterations = per_round, check = FALSE,
                        memory = FALSE, filter_gc = FALSE)
  as.numeric(timing$time[[1]])
}

set.seed(1)
data <- as.raw(sample.int(256L, size, replace = TRUE) - 1L)
encrypt <- get(".attachment__kqs_attachment_encrypt", envir = asNamespace("kq.seal"))

# Untimed calls first, as the floor helper writes its buffers before timing.
# Until R first collects garbage every result lands on memory the process
# has never used, which on a virtual machine the host must also back on
# first touch (about three times the cost of a later call).
for (i in 1:6) invisible(.Call(encrypt, data))
invisible(gc())
floor <- routine <- ratios <- numeric(0)
for (round in seq_len(rounds)) {
  f <- floor_seconds()
  r <- routine_seconds()
  floor <- c(floor, f)
  routine <- c(routine, r)
  ratios <- c(ratios, median(r) / median(f))
}

cat(sprintf("64 MiB, %d rounds of %d iterations each\n", rounds, per_round))
cat(sprintf("  kqs_attachment_encrypt from R:       median %6.1f ms (%.2f GB/s), best %6.1f ms\n",
            median(routine) * 1e3, size / median(routine) / 1e9, min(routine) * 1e3))
cat(sprintf("  OpenSSL AES-256-CTR + SHA-256 floor: median %6.1f ms (%.2f GB/s), best %6.1f ms\n",
            median(floor) * 1e3, size / median(floor) / 1e9, min(floor) * 1e3))
cat(sprintf("  ratio of medians: %.2f; of bests: %.2f (target: at most 1.3)\n",
            median(routine) / median(floor), min(routine) / min(floor)))
cat(sprintf("  ratio of medians per round: %s\n", paste(sprintf("%.2f", ratios), collapse = " ")))
