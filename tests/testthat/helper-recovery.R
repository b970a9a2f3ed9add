# The key-recovery fixtures (fixtures/recovery, made without the package by
# tools/make-recovery-fixtures.py): two sessions of two rooms, the events
# they decrypt, and the export file, backup and secret storage holding them.

recovery_path <- function(...) test_path("fixtures", "recovery", ...)

recovery_fixture <- function() {
  f <- as.list(read.dcf(recovery_path("history.dcf"))[1, ])
  f <- lapply(f, function(x) {
    Encoding(x) <- "UTF-8"
    x
  })
  f$events_list <- jsonlite::parse_json(f$events)
  f$bodies <- vapply(jsonlite::parse_json(f$bodies), function(b) if (is.null(b)) NA_character_
                     else b, "")
  f$room_keys <- paste(readLines(recovery_path("room-keys.json"), encoding = "UTF-8"),
                       collapse = "\n")
  f
}

# The fixture's two sessions as keyring_sessions() lists them.
recovery_sessions <- function(f) {
  rows <- lapply(c("first", "second"), function(s) {
    field <- function(name) f[[paste0(s, "_", name)]]
    chain <- field("chain")
    list(room_id = field("room_id"), session_id = field("session_id"),
         first_known_index = as.double(field("first_index")), sender_key = field("sender_key"),
         verified = FALSE, signing_key = field("claimed_ed25519"),
         forwarding_chain = if (nzchar(chain)) strsplit(chain, ",")[[1]] else character(),
         shared_history = as.logical(field("shared_history")))
  })
  frame <- data.frame(lapply(rows[[1]][-7], function(x) x), stringsAsFactors = FALSE)
  frame <- rbind(frame, data.frame(rows[[2]][-7], stringsAsFactors = FALSE))
  frame$forwarding_chain <- lapply(rows, `[[`, "forwarding_chain")
  frame <- frame[c("room_id", "session_id", "first_known_index", "sender_key", "verified",
                   "signing_key", "forwarding_chain", "shared_history")]
  frame[order(frame$room_id, frame$session_id), , drop = FALSE]
}

# Reads quietly: the fixtures hold entries that fail on purpose.
quietly_recovered <- function(expr) {
  withCallingHandlers(expr, kq_seal_warning_failures = function(w) invokeRestart("muffleWarning"))
}

# The class of the error `expr` raises, or "none".
error_class_of <- function(expr) {
  tryCatch({
    expr
    "none"
  }, error = function(e) class(e)[[1]])
}
