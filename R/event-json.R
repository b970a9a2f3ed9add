# JSON of event contents and payloads. Contents come from R as a list (the
# way jsonlite converts, auto_unbox) or as JSON text; payloads are written
# with jsonlite and read back as lists.

# JSON object text from a list or from JSON text. A secret value inside
# (a room key's session_key) is written as its bare text. Text is checked to
# be a JSON object here when `check_json`; received contents are not, since
# their reader refuses anything else as a bad message.
json_object_text <- function(x, arg = deparse(substitute(x)), call = user_call(sys.parent()),
                             check_json = TRUE) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  force(arg)
  if (is.list(x) && !is.object(x)) {
    if (length(x) > 0L && (is.null(names(x)) || any(names(x) == ""))) {
      abort_argument(arg, "a named list (a JSON object) or JSON text", x, call)
    }
    if (length(x) == 0L) return("{}")
    return(as.character(jsonlite::toJSON(unsecret(x), auto_unbox = TRUE, null = "null",
                                         na = "null", digits = NA, json_verbatim = TRUE)))
  }
  if (!is.character(x) && !is.raw(x)) {
    abort_argument(arg, "a named list (a JSON object) or JSON text", x, call)
  }
  text <- check_text(x, arg, call)
  if (check_json && (!grepl("^[ \t\r\n]*\\{", text) || !is_json_text(text))) {
    abort_argument(arg, "a named list (a JSON object) or JSON text of an object", call = call)
  }
  text
}

# A single string that check_text() would return as it is: UTF-8 text
# already, so the common case skips its conversions.
is_utf8_scalar <- function(x) {
  is.character(x) && length(x) == 1L && !is.na(x) && Encoding(x) != "bytes" &&
    (Encoding(x) == "UTF-8" || l10n_info()[["UTF-8"]]) && validUTF8(x)
}

# Secrets as their bare values, at any depth.
unsecret <- function(x) {
  if (inherits(x, "kq_secret")) return(unclass(x))
  if (is.list(x) && !is.object(x)) {
    out <- lapply(x, unsecret)
    attributes(out) <- attributes(x)
    return(out)
  }
  x
}

# JSON text marked to be written as it is inside another jsonlite value.
verbatim <- function(text) structure(text, class = "json")

# An object of JSON text as a list (objects as named lists, `{}` included).
parse_object <- function(text) {
  force(text)
  if (!is_json_text(text)) return(NULL)
  value <- tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE), error = function(e) NULL)
  if (!is_object(value)) return(NULL)
  value
}

# Whether a text is JSON, checked natively: jsonlite's parser leaks a little
# memory on each text it refuses, and received texts are the peer's choice.
is_json_text <- function(text) {
  if (!is.character(text) || length(text) != 1L || is.na(text)) return(FALSE)
  text <- enc2utf8(text)
  validUTF8(text) && .Call(.kqc_json_valid$address, text)
}

is_object <- function(x) is.list(x) && !is.null(names(x))

# A list read from an event, or an event content as a list.
event_content_list <- function(x, arg, call) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (is.list(x) && !is.object(x) && (length(x) == 0L || is_object(x) && all(names(x) != ""))) {
    return(unsecret(x))
  }
  text <- json_object_text(x, arg, call, check_json = FALSE)
  parse_object(text)
}

# Key texts compare as unpadded base64.
unpadded <- function(x) sub("=+$", "", x)

padded <- function(x) {
  x <- unpadded(x)
  extra <- nchar(x) %% 4L
  if (extra == 0L) x else paste0(x, strrep("=", 4L - extra))
}

same_key <- function(a, b) is_string(a) && is_string(b) && identical(unpadded(a), unpadded(b))
