# Room history at scale, from R: a synthetic archive of Megolm events
# (1 KiB bodies across 50 sessions in 5 rooms) decrypted by
# decrypt_room_events() sequentially and on a plan(multisession) of two
# workers, and read from a newline-delimited JSON file chunk by chunk by
# decrypt_room_archive() in a separate process whose peak memory is read
# from /proc. Every figure is printed with the machine's load average.

archive_events <- function(n, sessions = 50L, body_size = 1024L) {
  rooms <- sprintf("!room%d:example.org", seq_len(5L))
  keyring <- megolm_keyring()
  outbound <- lapply(seq_len(sessions), function(i) megolm_outbound_new())
  room_of <- rooms[(seq_len(sessions) - 1L) %% length(rooms) + 1L]
  ids <- vapply(outbound, function(o) megolm_outbound_info(o)$session_id, "")
  for (i in seq_len(sessions)) {
    keyring_add(keyring, megolm_inbound_new(megolm_outbound_info(outbound[[i]])$session_key),
                room_of[[i]])
  }
  body <- strrep("x", body_size)
  session <- (seq_len(n) - 1L) %% sessions + 1L
  content <- vapply(seq_len(n), function(e) {
    s <- session[[e]]
    payload <- sprintf('{"type":"m.room.message","room_id":"%s","content":{"msgtype":"m.text","body":"%s %d"}}',
                       room_of[[s]], body, e)
    sprintf('{"algorithm":"m.megolm.v1.aes-sha2","sender_key":"","session_id":"%s","ciphertext":"%s"}',
            ids[[s]], megolm_encrypt(outbound[[s]], payload))
  }, "")
  frame <- data.frame(event_id = sprintf("$e%d", seq_len(n)), room_id = room_of[session],
                      sender = "@bench:example.org", origin_server_ts = 1.7e12 + seq_len(n),
                      content = content, stringsAsFactors = FALSE)
  list(keyring = keyring, frame = frame,
       message_size = mean(nchar(sub('.*"ciphertext":"([^"]*)".*', "\\1", content[1:100]))) *
         3 / 4)
}

load_now <- function() {
  paste(strsplit(readLines("/proc/loadavg", n = 1), " ")[[1]][1:3], collapse = " ")
}

# CPU time per event of decrypt_room_events() against the Ed25519
# verification of one message of the archive's size, in alternating rounds.
archive_sequential_line <- function(archive, floors, rounds = 3L) {
  n <- nrow(archive$frame)
  size <- round(archive$message_size)
  floor_run <- function(k) .Call(floors$seconds, "verify", size, as.integer(k))[[1]]
  floor_run(100L)
  ratios <- op <- fl <- numeric(rounds)
  for (r in seq_len(rounds)) {
    invisible(gc())
    op[r] <- bench::bench_time(decrypt_room_events(archive$frame, archive$keyring))[["process"]] / n
    fl[r] <- floor_run(n) / n
    ratios[r] <- op[r] / fl[r]
  }
  sprintf(paste0("room archive, sequential from R (%d events of 1 KiB, 50 sessions): ",
                 "%.1f us/event, Ed25519 verification floor %.1f us: ratio %.2f (target <= 1.15)%s; ",
                 "load %s"), n, median(op) * 1e6, median(fl) * 1e6, median(ratios),
          if (median(ratios) > 1.15) " !" else "", load_now())
}

# Real time of the whole call on plan(multisession, workers = 2) against
# the sequential run. The workers are started, and kq.seal loaded in each,
# before the timed calls: starting them is not work of the call. Beside the
# real times, the CPU time of the parent and the workers together (read from
# /proc), which the load of other processes does not change: the overhead of
# the parallel run over the sequential one.
archive_parallel_line <- function(archive) {
  if (!requireNamespace("future", quietly = TRUE) ||
      !requireNamespace("future.apply", quietly = TRUE)) {
    return("room archive, multisession: skipped (future and future.apply not installed)")
  }
  n <- nrow(archive$frame)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  start_workers <- function() {
    future::plan(future::multisession, workers = 2)
    pids <- future.apply::future_lapply(1:2, function(i) {
      requireNamespace("kq.seal")
      Sys.sleep(0.2)  # each of the two workers takes one
      Sys.getpid()
    })
    unique(unlist(pids))
  }
  cpu_seconds <- function(pids) {
    ticks <- vapply(pids, function(pid) {
      fields <- strsplit(readLines(sprintf("/proc/%d/stat", pid)), " ")[[1]]
      sum(as.numeric(fields[14:15]))
    }, 0)
    sum(ticks) / 100
  }
  real <- c(sequential = 0, parallel = 0)
  cpu <- c(sequential = 0, parallel = 0)
  for (r in 1:2) {
    future::plan(future::sequential)
    t <- bench::bench_time(decrypt_room_events(archive$frame, archive$keyring))
    real[["sequential"]] <- real[["sequential"]] + t[["real"]]
    cpu[["sequential"]] <- cpu[["sequential"]] + t[["process"]]
    pids <- start_workers()
    before <- cpu_seconds(pids)
    t <- bench::bench_time(decrypt_room_events(archive$frame, archive$keyring))
    real[["parallel"]] <- real[["parallel"]] + t[["real"]]
    cpu[["parallel"]] <- cpu[["parallel"]] + t[["process"]] + cpu_seconds(pids) - before
  }
  speedup <- real[["sequential"]] / real[["parallel"]]
  sprintf(paste0("room archive, plan(multisession, workers = 2), workers started beforehand: ",
                 "%.2f s against %.2f s sequential, throughput %.2fx (target >= 1.7)%s; ",
                 "CPU of parent and workers %.1f us/event against %.1f sequential; load %s"),
          real[["parallel"]] / 2, real[["sequential"]] / 2, speedup,
          if (speedup < 1.7) " !" else "", 1e6 * cpu[["parallel"]] / (2 * n),
          1e6 * cpu[["sequential"]] / (2 * n), load_now())
}

# Peak resident memory of a process that decrypts `total` events from a
# file (the archive's lines repeated) in chunks of `chunk` lines: a line per
# archive length, each from a fresh process. The peak must not grow with the
# number of chunks.
archive_memory_lines <- function(archive, lib, totals, chunk = 10000L) {
  lines <- sprintf('{"event_id":"%s","room_id":"%s","sender":"%s","origin_server_ts":%.0f,"content":%s}',
                   archive$frame$event_id, archive$frame$room_id, archive$frame$sender,
                   archive$frame$origin_server_ts, archive$frame$content)
  dir <- tempfile("archive")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  key <- pickle_key()
  keyring_file <- file.path(dir, "keyring")
  writeLines(pickle(archive$keyring, key), keyring_file)
  script <- file.path(dir, "decrypt.R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressPackageStartupMessages(library(kq.seal))",
               sprintf("keys <- unpickle(readLines(%s), as.raw(c(%s)), 'keyring')",
                       deparse(keyring_file), paste(as.integer(key), collapse = ",")),
               "errors <- 0",
               "path <- commandArgs(TRUE)[[1]]",
               sprintf(paste0("n <- decrypt_room_archive(path, keys, callback = function(chunk, i) ",
                              "errors <<- errors + sum(!is.na(chunk$error)), chunk_size = %d)"),
                       chunk),
               "status <- readLines('/proc/self/status')",
               "cat(n, errors, sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', status, value = TRUE)))"),
             script)
  vapply(totals, function(total) {
    path <- file.path(dir, "events.ndjson")
    connection <- file(path, "w")
    for (i in seq_len(ceiling(total / length(lines)))) {
      writeLines(lines[seq_len(min(length(lines), total - (i - 1) * length(lines)))], connection)
    }
    close(connection)
    started <- Sys.time()
    out <- system2(file.path(R.home("bin"), "Rscript"), c(script, path), stdout = TRUE)
    unlink(path)
    seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    got <- as.numeric(strsplit(out[[length(out)]], " ")[[1]])
    sprintf(paste0("room archive, chunked from a file (%d events per chunk): peak RSS %.0f MiB ",
                   "over %.0f events (%.0f chunks, %.0f s, %d undecrypted); load %s"),
            chunk, got[[3]] / 1024, got[[1]], ceiling(got[[1]] / chunk), seconds,
            as.integer(got[[2]]), load_now())
  }, "")
}

room_archive_lines <- function(floors, lib, n = 1e5) {
  archive <- archive_events(n)
  c(archive_sequential_line(archive, floors), archive_parallel_line(archive),
    archive_memory_lines(archive, lib, c(n / 5, n)))
}
