# Decrypting on the workers of a future plan. Events are grouped by session
# and the groups packed into chunks, so that every event of a session is in
# one chunk and replays are found there as in one sequential run. Each chunk
# travels with a keyring pickle of only the sessions it needs, under a key
# made for this call.

parallel_plan <- function() {
  requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

decrypt_in_parallel <- function(columns, handle, chunk_size) {
  n <- length(columns$content)
  if (n == 0L) return(decrypt_columns(handle, columns))
  session_key <- content_session_ids(columns$content)
  chunks <- session_chunks(session_key, future::nbrOfWorkers(), chunk_size)
  key <- pickle_key()
  on.exit(.Call(.kqc_raw_wipe$address, key), add = TRUE)
  fields <- c("content", "room_id", "event_id", "origin_server_ts")
  jobs <- lapply(chunks, function(rows) {
    needed <- unique(data.frame(room = columns$room_id[rows], id = session_key[rows],
                                stringsAsFactors = FALSE))
    list(rows = rows, columns = lapply(columns[fields], `[`, rows),
         keyring = .Call(.kqc_keyring_pickle$address, handle, key, needed$room, needed$id))
  })
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n)
  }
  # One future per chunk: the results of a finished chunk come back while
  # the other workers are still decrypting theirs.
  parts <- future.apply::future_lapply(jobs, decrypt_job, key = key, progress = progress,
                                       future.packages = "kq.seal", future.seed = NULL,
                                       future.chunk.size = 1L)
  out <- bind_columns(parts)
  order <- order(unlist(lapply(jobs, `[[`, "rows"), use.names = FALSE))
  lapply(out, `[`, order)
}

# Runs on a worker: the chunk's events against the chunk's sessions.
decrypt_job <- function(job, key, progress) {
  keyring <- .Call(.kqc_keyring_unpickle$address, job$keyring, key)
  part <- decrypt_columns(keyring, job$columns)
  if (!is.null(progress)) progress(amount = length(job$rows))
  part
}

# Row numbers by chunk: whole sessions, packed largest first into about
# four chunks per worker (so that uneven sessions still even out), none
# split below `chunk_size` events unless a session is smaller.
session_chunks <- function(session_key, workers, chunk_size) {
  groups <- split(seq_along(session_key), factor(session_key, levels = unique(session_key)))
  target <- max(1L, min(length(groups), workers * 4L,
                        ceiling(length(session_key) / chunk_size)))
  sizes <- lengths(groups)
  load <- numeric(target)
  bins <- vector("list", target)
  for (g in order(sizes, decreasing = TRUE)) {
    b <- which.min(load)
    bins[[b]] <- c(bins[[b]], groups[[g]])
    load[b] <- load[b] + sizes[[g]]
  }
  lapply(Filter(length, bins), sort)
}
