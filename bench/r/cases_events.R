# R-level cases: encrypted event contents, through the exported functions.

events_cases <- function() {
  room <- "!room:example.org"
  # A room message whose body makes the payload about 1 KiB.
  content <- list(msgtype = "m.text", body = strrep("a", 960))
  # The bytes a Megolm message's signature covers, for the floor: the whole
  # message (unpadded base64) but its 64-byte signature.
  signed_size <- function(ciphertext) (nchar(ciphertext) * 3L) %/% 4L - 64L
  prepare <- function(calls, as) {
    sender <- megolm_outbound_new()
    receiver <- megolm_inbound_new(room_key_content(sender, room))
    events <- vapply(seq_len(calls), function(i) {
      sent <- megolm_encrypt_event(sender, room, "m.room.message", content)
      as.character(jsonlite::toJSON(sent, auto_unbox = TRUE))
    }, "")
    first <- jsonlite::parse_json(events[[1]])
    if (!identical(megolm_decrypt_event(receiver, events[[1]], room)$content, content)) {
      stop("the event does not decrypt to its content")
    }
    used <- 0L
    list(size = signed_size(first$ciphertext), run = function(n) {
      which <- used + seq_len(n)
      used <<- used + n
      cpu_seconds(for (i in which) megolm_decrypt_event(receiver, events[[i]], room, as = as))
    })
  }
  list(
    r_case("megolm_decrypt_event_1KiB", "verify", 1024, 150,
           function(calls) prepare(calls, "json")),
    r_case("megolm_decrypt_event_1KiB_list", "verify", 1024, 150,
           function(calls) prepare(calls, "list"))
  )
}
