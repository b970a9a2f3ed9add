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
  # A chunk travels as a few plain vectors: its contents, ids and
  # timestamps, and the pickle of its sessions.
  jobs <- lapply(chunks, function(rows) {
    needed <- session_pairs(columns$room_id[rows], session_key[rows])
    list(content = columns$content[rows],
         room_id = columns$room_id[rows], event_id = columns$event_id[rows],
         origin_server_ts = columns$origin_server_ts[rows],
         keyring = .Call(.kqc_keyring_pickle$address, handle, key, needed$room, needed$id))
  })
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n)
  }
  parts <- future.apply::future_lapply(jobs, decrypt_job, key = key, progress = progress,
                                       future.packages = "kq.seal", future.seed = NULL,
                                       future.chunk.size = 1L)
  unpack_parts(parts, chunks, n)
}

# The distinct (room id, session id) pairs of a chunk, found by the number
# of each pair's first room and first id.
session_pairs <- function(room, id) {
  first <- !duplicated(match(room, room) * (length(id) + 1) + match(id, id))
  list(room = room[first], id = id[first])
}

# Runs on a worker: the chunk's events against the chunk's sessions, the
# result texts packed into one raw vector.
decrypt_job <- function(job, key, progress) {
  keyring <- .Call(.kqc_keyring_unpickle$address, job$keyring, key)
  part <- .Call(.kqc_room_events_decrypt_packed$address, keyring, job$content, job$room_id,
                job$event_id, job$origin_server_ts)
  if (!is.null(progress)) progress(amount = length(job$content))
  part
}

# The result columns in input order from the chunks' packed results: each
# text column made once per chunk, natively, straight from the bytes.
unpack_parts <- function(parts, chunks, n) {
  texts <- c("session_id", "type", "content", "body", "error")
  out <- lapply(seq_along(texts), function(j) {
    column <- rep(NA_character_, n)
    for (k in seq_along(parts)) {
      part <- parts[[k]]
      span <- (j - 1L) * length(chunks[[k]]) + seq_along(chunks[[k]])
      column[chunks[[k]]] <- .Call(.kqc_texts_unpack$address, part$bytes, part$start[span],
                                   part$size[span])
    }
    column
  })
  names(out) <- texts
  out$message_index <- rep(NA_real_, n)
  out$replayed <- logical(n)
  for (k in seq_along(parts)) {
    out$message_index[chunks[[k]]] <- parts[[k]]$message_index
    out$replayed[chunks[[k]]] <- parts[[k]]$replayed
  }
  out
}

# Row numbers by chunk: whole sessions, packed largest first into two
# chunks per worker, fewer when the chunks would be smaller than
# `chunk_size` events. Each chunk costs a future and a transfer each way;
# with two per worker, the results of a worker's first chunk come back while
# it decrypts its second.
session_chunks <- function(session_key, workers, chunk_size) {
  groups <- split(seq_along(session_key), factor(session_key, levels = unique(session_key)))
  target <- max(1L, min(length(groups), workers * 2L,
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
