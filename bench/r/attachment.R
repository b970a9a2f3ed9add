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
iterations <- 30

helper <- file.path(tempdir(), "ctr_sha_floor")
flags <- system2("pkg-config", c("--cflags", "--libs", "libcrypto"), stdout = TRUE)
status <- system2("c++", c("-std=c++17", "-O2", "bench/engine/ctr_sha_floor.cpp", "-o", helper,
                           flags))
if (status != 0) stop("could not build the floor helper")

floor_seconds <- function() {
  as.numeric(system2(helper, c(format(size, scientific = FALSE), iterations), stdout = TRUE,
                     stderr = FALSE))
}

set.seed(1)
data <- as.raw(sample.int(256L, size, replace = TRUE) - 1L)
encrypt <- get(".attachment__kqs_attachment_encrypt", envir = asNamespace("kq.seal"))

floor_before <- floor_seconds()
timing <- bench::mark(.Call(encrypt, data), iterations = iterations, check = FALSE,
                      memory = FALSE, filter_gc = FALSE)
floor_after <- floor_seconds()

routine <- median(as.numeric(timing$time[[1]]))
floor <- median(c(floor_before, floor_after))
cat(sprintf("64 MiB, %d iterations each (medians)\n", iterations))
cat(sprintf("  kqs_attachment_encrypt from R:      %7.1f ms  (%.2f GB/s)\n",
            routine * 1e3, size / routine / 1e9))
cat(sprintf("  OpenSSL AES-256-CTR + SHA-256 floor: %7.1f ms  (%.2f GB/s)\n",
            floor * 1e3, size / floor / 1e9))
cat(sprintf("  ratio: %.2f (target: at most 1.3)\n", routine / floor))
