# Argument checks, called at the top of every exported function before any
# native call. They refuse, never coerce: each takes the argument's name as
# the caller wrote it and the caller's call for the error, and returns the
# value in the form the native routine reads. A missing argument is refused
# like a wrong one.

# Text: a single non-NA string in any marked encoding (returned as UTF-8), or
# a raw vector taken as its bytes (which must be UTF-8 text without NUL).
check_text <- function(x, arg = deparse(substitute(x)),
                       call = user_call(sys.parent()), utf8 = TRUE) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  force(arg)
  if (is.raw(x)) {
    if (any(x == as.raw(0L))) abort_argument(arg, "text without NUL bytes", call = call)
    x <- rawToChar(x)
    Encoding(x) <- "UTF-8"
  } else if (!is_string(x)) {
    abort_argument(arg, "a single string or a raw vector", x, call)
  } else if (Encoding(x) != "bytes") {
    x <- enc2utf8(as.character(x))
  }
  # `utf8 = FALSE`: the routine the text goes to checks it (faster than R
  # on texts of megabytes) and its failure is explained as this one.
  if (utf8 && !validUTF8(x)) abort_argument(arg, "valid UTF-8 text", call = call)
  x
}

# Bytes: a raw vector as it is, or a single string taken as its UTF-8 bytes.
check_bytes <- function(x, arg = deparse(substitute(x)),
                        call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (is.raw(x)) return(as.vector(x))
  charToRaw(check_text(x, arg, call))
}

# A single non-negative whole number (integer or double, not NA).
check_count <- function(x, arg = deparse(substitute(x)),
                        call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is.numeric(x) || is.factor(x) || length(x) != 1L || is.na(x) || !is.finite(x) ||
      x < 0 || x != trunc(x)) {
    abort_argument(arg, "a single non-negative whole number", x, call)
  }
  as.double(x)
}

# An Olm message type: 0 (pre-key message) or 1 (normal message).
check_message_type <- function(x, arg = deparse(substitute(x)),
                               call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is.numeric(x) || is.factor(x) || length(x) != 1L || is.na(x) || !(x %in% c(0, 1))) {
    abort_argument(arg, "0 (a pre-key message) or 1 (a normal message)", x, call)
  }
  as.integer(x)
}

# A pickle key: 32 raw bytes.
check_pickle_key <- function(x, arg = deparse(substitute(x)),
                             call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is.raw(x) || length(x) != 32L) abort_argument(arg, "a raw vector of 32 bytes", x, call)
  as.vector(x)
}

# One of the given choices, as a single string.
check_choice <- function(x, choices, arg = deparse(substitute(x)),
                         call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is_string(x) || !(x %in% choices)) {
    what <- paste0("one of ", paste0('"', choices, '"', collapse = ", "))
    abort_argument(arg, what, x, call)
  }
  x
}

# A live kq.seal object of `class`: returns its native handle. An object of
# another kind is an argument error; a released one (restored from a saved
# workspace) a `kq_seal_error_released`.
check_object <- function(x, class, arg = deparse(substitute(x)),
                         call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!inherits(x, class) || !is.list(x) || typeof(x$handle) != "externalptr") {
    abort_argument(arg, paste("a", kinds[[class]]), x, call)
  }
  if (is_released(x$handle)) {
    kq_abort(sprintf("`%s` was released: %s", arg, released_advice(class)),
             "kq_seal_error_released", call = call, arg = arg)
  }
  x$handle
}

is_string <- function(x) is.character(x) && length(x) == 1L && !is.na(x)

# A character vector of texts (any length, no NA), each valid UTF-8.
check_texts <- function(x, arg = deparse(substitute(x)),
                        call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is.character(x) || is.object(x) || anyNA(x)) {
    abort_argument(arg, "a character vector without NA", x, call)
  }
  x <- enc2utf8(as.vector(x))
  if (!all(validUTF8(x))) abort_argument(arg, "valid UTF-8 text", call = call)
  x
}

# TRUE or FALSE.
check_flag <- function(x, arg = deparse(substitute(x)),
                       call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (!is.logical(x) || length(x) != 1L || is.na(x)) abort_argument(arg, "TRUE or FALSE", x, call)
  as.vector(x)
}
