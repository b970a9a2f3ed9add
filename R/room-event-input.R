# Reading the events given to decrypt_room_events() into the columns the
# native routine takes: content as JSON text, room id, event id and
# timestamp, each a plain vector without NA (a missing id is "", a missing
# timestamp 0), beside the columns returned as given (`*_out`, with NA).

room_event_columns <- function(events, call) {
  what <- "a list of events, a data frame of events or JSON text of an array of events"
  if (missing(events)) abort_argument("events", "supplied", call = call)
  if (is.character(events) && length(events) == 1L && !is.na(events)) {
    if (!is_json_text(events)) abort_argument("events", what, call = call)
    events <- tryCatch(jsonlite::parse_json(events, simplifyVector = FALSE),
                       error = function(e) abort_argument("events", what, call = call))
    if (!is.list(events) || !is.null(names(events))) abort_argument("events", what, call = call)
  }
  if (is.data.frame(events)) return(event_frame_columns(events, what, call))
  if (!is.list(events) || inherits(events, "kq_object") ||
      !all(vapply(events, is.list, logical(1)))) {
    abort_argument("events", what, events, call)
  }
  field <- function(name) lapply(events, `[[`, name)
  event_columns(field("content"), field("room_id"), field("event_id"), field("sender"),
                field("origin_server_ts"), call)
}

event_frame_columns <- function(events, what, call) {
  if (!"content" %in% names(events)) abort_argument("events", what, events, call)
  column <- function(name) if (name %in% names(events)) events[[name]] else NULL
  event_columns(events$content, column("room_id"), column("event_id"), column("sender"),
                column("origin_server_ts"), call)
}

event_columns <- function(content, room_id, event_id, sender, ts, call) {
  n <- length(content)
  room <- text_column(room_id, n, "room_id", call)
  id <- text_column(event_id, n, "event_id", call)
  stamps <- number_column(ts, n, call)
  content <- content_texts(content, call)
  list(content = content, room_id = blank_na(room), event_id = blank_na(id),
       origin_server_ts = replace(stamps, is.na(stamps), 0),
       room_id_out = room, event_id_out = id, sender = text_column(sender, n, "sender", call),
       origin_server_ts_out = stamps)
}

blank_na <- function(x) replace(x, is.na(x), "")

# A text field of every event: strings (NA where absent or null).
text_column <- function(x, n, name, call) {
  if (is.null(x)) return(rep(NA_character_, n))
  if (is.list(x)) {
    x <- vapply(x, function(v) {
      if (is.null(v)) return(NA_character_)
      if (!is.character(v) || length(v) != 1L) {
        abort_argument("events", sprintf("events whose `%s` is a string", name), call = call)
      }
      v
    }, character(1), USE.NAMES = FALSE)
  }
  if (!is.character(x) || is.factor(x)) {
    abort_argument("events", sprintf("events whose `%s` is a string", name), call = call)
  }
  enc2utf8(as.vector(x))
}

number_column <- function(x, n, call) {
  what <- "events whose `origin_server_ts` is a whole number"
  if (is.null(x)) return(rep(NA_real_, n))
  if (is.list(x)) {
    x <- vapply(x, function(v) {
      if (is.null(v)) return(NA_real_)
      if (!is.numeric(v) || length(v) != 1L) abort_argument("events", what, call = call)
      as.double(v)
    }, double(1), USE.NAMES = FALSE)
  }
  if (!is.numeric(x) || is.factor(x)) abort_argument("events", what, call = call)
  x <- as.double(x)
  if (any(!is.na(x) & (!is.finite(x) | x != trunc(x) | abs(x) >= 2^63))) {
    abort_argument("events", what, call = call)
  }
  x
}

# Contents as JSON text: texts as they are, parsed contents written back.
content_texts <- function(content, call) {
  what <- "events whose `content` is a parsed object or JSON text"
  if (is.character(content) && !is.factor(content)) {
    return(blank_na(enc2utf8(as.vector(content))))
  }
  if (!is.list(content)) abort_argument("events", what, call = call)
  vapply(content, function(v) {
    if (is.character(v) && length(v) == 1L && !is.na(v)) return(enc2utf8(v))
    if (!is.list(v)) return("")
    text <- jsonlite::toJSON(v, auto_unbox = TRUE, digits = NA, null = "null")
    enc2utf8(as.character(text))
  }, character(1), USE.NAMES = FALSE)
}

# The session id a content names, for grouping events by session: the
# top-level member, which the native reader decrypts with. Every event of a
# session must reach the same worker, so a "session_id" inside a nested
# object (a relation's, say) must not be taken for it. The common content
# names it before any nested object opens, where a pattern finds it; one
# with a nested object first is read as JSON.
content_session_ids <- function(content) {
  pattern <- '^\\s*\\{[^{]*?"session_id"\\s*:\\s*"([^"\\\\]*)"'
  found <- regexpr(pattern, content, perl = TRUE)
  ids <- rep("", length(content))
  hit <- found > 0L
  start <- attr(found, "capture.start")[hit, 1L]
  ids[hit] <- substr(content[hit], start, start + attr(found, "capture.length")[hit, 1L] - 1L)
  later <- which(!hit & grepl('"session_id"', content, fixed = TRUE))
  ids[later] <- vapply(content[later], top_level_session_id, "", USE.NAMES = FALSE)
  ids
}

# The top-level "session_id" of a JSON text, or "" (no such member, not a
# string, or not JSON: the native reader refuses such a content).
top_level_session_id <- function(text) {
  value <- tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE)[["session_id"]],
                    error = function(e) NULL)
  if (is.character(value) && length(value) == 1L) value else ""
}
