#' Secret values
#'
#' Results that hold secret material (the `session_key` of
#' [megolm_outbound_info()], the result of [megolm_inbound_export()], an
#' attachment's `key`) carry the class `kq_secret` in front of their own: the
#' value is still the character string or raw vector, and code uses it as
#' such (`nchar()`, `paste0()`, writing it out, passing it to kq.seal
#' functions), but `print()` and `format()` show only its size, so the
#' secret does not reach the screen, a log or a report by accident.
#' `unclass()` gives the bare value.
#'
#' `kq_secret()` adds the class; it raises `kq_seal_error_argument` for a
#' value that is not a character or raw vector (see [kq_seal_errors]).
#'
#' @param x A value.
#' @param ... Unused.
#' @return `kq_secret()`: `x` with the class `kq_secret` added.
#'   `format()`: a masked description such as `<secret: 306 characters>`.
#' @examples
#' room <- megolm_outbound_new()
#' info <- megolm_outbound_info(room)
#' info$session_key
#' nchar(info$session_key)
#' @export
kq_secret <- function(x) {
  if (missing(x)) abort_argument("x", "supplied", call = current_call())
  if (!(is.character(x) || is.raw(x))) {
    abort_argument("x", "a character or raw vector", x, current_call())
  }
  if (inherits(x, "kq_secret")) return(x)
  class(x) <- c("kq_secret", oldClass(x) %||% typeof(x))
  x
}

#' @rdname kq_secret
#' @export
format.kq_secret <- function(x, ...) {
  size <- if (is.raw(x)) sprintf("%d bytes", length(x)) else {
    sprintf("%s characters", paste(nchar(unclass(x), type = "chars"), collapse = ", "))
  }
  sprintf("<secret: %s>", size)
}

#' @rdname kq_secret
#' @export
print.kq_secret <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  invisible(x)
}

#' @export
as.character.kq_secret <- function(x, ...) as.character(unclass(x))

`%||%` <- function(a, b) if (is.null(a)) b else a
