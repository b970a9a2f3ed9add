# Peak memory of the chunked archive path: decrypt_room_archive() over a
# newline-delimited JSON archive of N events in a temporary directory, in a
# fresh R process per N, whose peak resident set (VmHWM) is read from /proc.
# With one chunk size, the peak must not grow with the number of chunks.
# Not part of `make check`; `make bench` runs a smaller version.
#
#   Rscript bench/room_archive_memory.R <package library> [events ...] [--chunk=N]
#   Rscript bench/room_archive_memory.R build/lib 100000 1000000 --chunk=10000
args <- commandArgs(trailingOnly = TRUE)
if (!length(args)) stop("usage: Rscript bench/room_archive_memory.R <library> [events ...] [--chunk=N]")
lib <- normalizePath(args[[1]])
chunk <- 10000L
counts <- c(1e5, 1e6)
rest <- args[-1]
if (any(startsWith(rest, "--chunk="))) {
  chunk <- as.integer(sub("^--chunk=", "", rest[startsWith(rest, "--chunk=")][[1]]))
  rest <- rest[!startsWith(rest, "--chunk=")]
}
if (length(rest)) counts <- as.numeric(rest)
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(kq.seal))
source(file.path("bench", "r", "room_archive.R"))

# 10,000 distinct events, repeated to the length asked for: generating a
# million Megolm events would take longer than decrypting them.
archive <- archive_events(min(1e4, max(counts)))
for (line in archive_memory_lines(archive, lib, counts, chunk)) writeLines(line)
