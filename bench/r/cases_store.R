# R-level cases of the crypto store: saving and loading an Olm session and
# an inbound group session through an SQLite store (WAL mode, synchronous =
# NORMAL, the store's default) against the pickle (or unpickle) alone. A
# save is one statement, committed on its own; these cases time real
# (wall-clock) time, not CPU time, for both the operation and its floor, so
# that what the database waits for (locks, the write-ahead log) is counted.
# An inbound session is usually saved once, when its room key arrives: the
# save row stores new sessions; saving a copy the store already holds (read
# the row, keep the better copy) is a row of its own.

store_cases <- function() {
  if (!requireNamespace("RSQLite", quietly = TRUE)) return(list())
  real_seconds <- function(expr) bench::bench_time(expr)[["real"]]
  key <- kq.seal::pickle_key()
  store <- kq.seal::crypto_store(tempfile("bench-store-", fileext = ".sqlite"), key)
  alice <- account_new()
  bob <- account_new()
  account_generate_one_time_keys(bob, 1)
  peer <- account_identity_keys(bob)$curve25519
  session <- olm_outbound_new(alice, peer, account_one_time_keys(bob)[[1]])
  olm_encrypt(session, "advance the session once")
  store_save_olm_session(store, session, peer)
  room <- "!room:example.org"
  inbound <- megolm_inbound_new(room_key_content(megolm_outbound_new(), room))
  store_save_inbound_session(store, inbound, room)
  session_id <- megolm_inbound_info(inbound)$session_id

  # `op` and `floor` are expressions timed n times each, in real time.
  store_case <- function(row, op, floor) {
    op <- substitute(op)
    floor <- substitute(floor)
    env <- environment()
    timer <- function(expr) function(n) real_seconds(for (i in seq_len(n)) eval(expr, env))
    r_case(row, timer(floor), NA, 100L, function(calls) list(run = timer(op)))
  }
  # Saves of new sessions, made beforehand: `calls` of them in all.
  new_inbound_saves <- function(calls) {
    sessions <- lapply(seq_len(calls), function(i) {
      megolm_inbound_new(room_key_content(megolm_outbound_new(), room))
    })
    used <- 0L
    list(run = function(n) {
      batch <- sessions[used + seq_len(n)]
      used <<- used + n
      real_seconds(for (s in batch) store_save_inbound_session(store, s, room))
    })
  }
  olm_text <- pickle(session, key)
  inbound_text <- pickle(inbound, key)
  list(
    store_case("store_olm_session_save", store_save_olm_session(store, session, peer),
               pickle(session, key)),
    store_case("store_olm_session_load", store_load_olm_sessions(store, peer),
               unpickle(olm_text, key, "olm_session")),
    r_case("store_inbound_save", function(n) {
      real_seconds(for (i in seq_len(n)) pickle(inbound, key))
    }, NA, 100L, new_inbound_saves),
    store_case("store_inbound_save_again", store_save_inbound_session(store, inbound, room),
               pickle(inbound, key)),
    store_case("store_inbound_load", store_load_inbound_session(store, room, session_id),
               unpickle(inbound_text, key, "megolm_inbound")))
}
