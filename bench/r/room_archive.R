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
# the sequential run, the workers started beforehand.
archive_parallel_line <- function(archive) {
  if (!requireNamespace("future", quietly = TRUE) ||
      !requireNamespace("future.apply", quietly = TRUE)) {
    return("room archive, multisession: skipped (future and future.apply not installed)")
  }
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  # Warms the workers: the package loaded in each.
  future.apply::future_lapply(1:2, function(i) requireNamespace("kq.seal"))
  times <- c(sequential = 0, parallel = 0)
  for (r in 1:2) {
    future::plan(future::sequential)
    times[["sequential"]] <- times[["sequential"]] +
      bench::bench_time(decrypt_room_events(archive$frame, archive$keyring))[["real"]]
    future::plan(future::multisession, workers = 2)
    future.apply::future_lapply(1:2, function(i) requireNamespace("kq.seal"))
    times[["parallel"]] <- times[["parallel"]] +
      bench::bench_time(decrypt_room_events(archive$frame, archive$keyring))[["real"]]
  }
  speedup <- times[["sequential"]] / times[["parallel"]]
  sprintf(paste0("room archive, plan(multisession, workers = 2): %.2f s against %.2f s ",
                 "sequential, throughput %.2fx (target >= 1.7)%s; load %s"),
          times[["parallel"]] / 2, times[["sequential"]] / 2, speedup,
          if (speedup < 1.7) " !" else "", load_now())
}

# Peak resident memory of a process that decrypts `total` events from a
# file (the archive's lines repeated) in chunks of `chunk` lines, for two
# archive lengths: it must not grow with the number of chunks.
archive_stream_line <- function(archive, lib, total = 1e6, chunk = 10000L) {
  lines <- vapply(seq_len(nrow(archive$frame)), function(i) {
    row <- archive$frame[i, ]
    sprintf('{"event_id":"%s","room_id":"%s","sender":"%s","origin_server_ts":%.0f,"content":%s}',
            row$event_id, row$room_id, row$sender, row$origin_server_ts, row$content)
  }, "")
  key <- pickle_key()
  keyring_file <- tempfile()
  writeLines(pickle(archive$keyring, key), keyring_file)
  peak <- function(events) {
    path <- tempfile(fileext = ".ndjson")
    on.exit(unlink(path))
    connection <- file(path, "w")
    for (i in seq_len(ceiling(events / length(lines)))) {
      writeLines(lines[seq_len(min(length(lines), events - (i - 1) * length(lines)))], connection)
    }
    close(connection)
    script <- tempfile(fileext = ".R")
    on.exit(unlink(script), add = TRUE)
    writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
                 "suppressPackageStartupMessages(library(kq.seal))",
                 sprintf("keys <- unpickle(readLines(%s), as.raw(c(%s)), 'keyring')",
                         deparse(keyring_file), paste(as.integer(key), collapse = ",")),
                 "errors <- 0",
                 sprintf(paste0("n <- decrypt_room_archive(%s, keys, callback = function(chunk, i) ",
                                "errors <<- errors + sum(!is.na(chunk$error)), chunk_size = %d)"),
                         deparse(path), chunk),
                 "status <- readLines('/proc/self/status')",
                 "cat(n, errors, sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', status, value = TRUE)))"),
               script)
    started <- Sys.time()
    out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
    c(as.numeric(strsplit(out, " ")[[1]]),
      as.numeric(difftime(Sys.time(), started, units = "secs")))
  }
  small <- peak(total / 10)
  large <- peak(total)
  on.exit(unlink(keyring_file))
  sprintf(paste0("room archive, chunked from a file (%d events per chunk): peak RSS %.0f MiB over ",
                 "%.0f events (%.0f chunks, %.0f s), %.0f MiB over %.0f events (%.0f chunks, %.0f s); ",
                 "%d undecrypted; load %s"),
          chunk, large[[3]] / 1024, large[[1]], ceiling(large[[1]] / chunk), large[[4]],
          small[[3]] / 1024, small[[1]], ceiling(small[[1]] / chunk), small[[4]],
          as.integer(large[[2]] + small[[2]]), load_now())
}

room_archive_lines <- function(floors, lib, n = 1e5) {
  archive <- archive_events(n)
  c(archive_sequential_line(archive, floors), archive_parallel_line(archive),
    archive_stream_line(archive, lib))
}
