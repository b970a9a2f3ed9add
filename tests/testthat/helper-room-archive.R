# A small room archive for the bulk decryption tests, built with the
# package's own functions: sessions in two rooms, a keyring that knows some
# of them (one only from a later index), and events that each show one
# outcome. Built once per test run.

archive_payload <- function(room_id, body) {
  as.character(jsonlite::toJSON(list(type = "m.room.message", room_id = room_id,
                                     content = list(msgtype = "m.text", body = body)),
                                auto_unbox = TRUE))
}

archive_event <- function(event_id, room_id, session_id, ciphertext, ts) {
  list(event_id = event_id, room_id = room_id, sender = "@alice:example.org",
       origin_server_ts = ts,
       content = list(algorithm = "m.megolm.v1.aes-sha2", sender_key = "", device_id = "DEV",
                      session_id = session_id, ciphertext = ciphertext))
}

# Sessions: s1, s2 in !a, s3 in !b, all known to the keyring (s2 from index
# 10 on); s4 in !b unknown. 60 messages each, interleaved; then one event
# tampered with, and a second event at an index already used.
room_archive <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    keyring <- megolm_keyring()
    rooms <- c(s1 = "!a:example.org", s2 = "!a:example.org", s3 = "!b:example.org",
               s4 = "!b:example.org")
    per_session <- 60L
    events <- list()
    expected <- list()
    for (s in names(rooms)) {
      outbound <- megolm_outbound_new()
      id <- megolm_outbound_info(outbound)$session_id
      if (s %in% c("s1", "s3")) {
        keyring_add(keyring, megolm_inbound_new(megolm_outbound_info(outbound)$session_key),
                    rooms[[s]])
      }
      for (i in seq_len(per_session) - 1L) {
        if (s == "s2" && i == 10L) {
          keyring_add(keyring, megolm_inbound_new(megolm_outbound_info(outbound)$session_key),
                      rooms[[s]])
        }
        body <- sprintf("%s message %d \u00e9", s, i)
        ciphertext <- megolm_encrypt(outbound, archive_payload(rooms[[s]], body))
        events[[length(events) + 1L]] <- archive_event(sprintf("$%s_%d", s, i), rooms[[s]], id,
                                                       ciphertext, 1e12 + i)
        error <- if (s == "s4") "kq_seal_error_unknown_session"
          else if (s == "s2" && i < 10L) "kq_seal_error_unknown_index" else NA_character_
        expected[[length(expected) + 1L]] <- list(body = if (is.na(error)) body else NA_character_,
                                                  error = error, index = i)
      }
    }
    set.seed(16)
    order <- sample(length(events))
    events <- events[order]
    expected <- expected[order]
    # One decryptable event tampered with: a changed character of its MAC.
    victim <- which(vapply(expected, function(e) is.na(e$error), NA))[[5]]
    text <- events[[victim]]$content$ciphertext
    last <- substr(text, nchar(text) - 3L, nchar(text) - 3L)
    substr(text, nchar(text) - 3L, nchar(text) - 3L) <- if (last == "A") "B" else "A"
    events[[victim]]$content$ciphertext <- text
    expected[[victim]]$body <- NA_character_
    expected[[victim]]$error <- "kq_seal_error_authentication"
    # A replay: another event id at the index of an earlier decryptable one.
    original <- which(vapply(expected, function(e) is.na(e$error), NA))[[3]]
    replay <- events[[original]]
    replay$event_id <- "$replayed"
    events[[length(events) + 1L]] <- replay
    expected[[length(expected) + 1L]] <- expected[[original]]
    cache <<- list(keyring = keyring, events = events, expected = expected,
                   replay = length(events), tampered = victim)
    cache
  }
})

# The archive as a data frame with a JSON-text content column.
archive_frame <- function(events) {
  data.frame(
    event_id = vapply(events, `[[`, "", "event_id"),
    room_id = vapply(events, `[[`, "", "room_id"),
    sender = vapply(events, `[[`, "", "sender"),
    origin_server_ts = vapply(events, `[[`, 0, "origin_server_ts"),
    content = vapply(events, function(e) {
      as.character(jsonlite::toJSON(e$content, auto_unbox = TRUE))
    }, ""),
    stringsAsFactors = FALSE)
}
