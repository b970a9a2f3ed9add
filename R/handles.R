# Objects returned to users wrap a native handle in a classed list, so that the
# handle itself keeps its one attribute and R copies share the same state.

new_object <- function(handle, class) {
  structure(list(handle = handle), class = c(class, "kq_object"))
}

# The handle inside `x`, after checking that `x` is an object of `class`.
handle_of <- function(x, class, what, arg = deparse(substitute(x))) {
  if (!inherits(x, class)) {
    stop(sprintf("`%s` must be %s, not %s.", arg, what, describe_value(x)), call. = FALSE)
  }
  x$handle
}

describe_value <- function(x) {
  if (inherits(x, "kq_object")) return(sprintf("a %s", object_kind(x)))
  if (is.null(x)) return("NULL")
  sprintf("an object of class '%s'", class(x)[[1]])
}

object_kind <- function(x) {
  kinds <- c(
    kq_account = "kq.seal account", kq_olm_session = "kq.seal Olm session",
    kq_megolm_outbound = "kq.seal Megolm outbound session",
    kq_megolm_inbound = "kq.seal Megolm inbound session", kq_sas = "kq.seal SAS verification"
  )
  kinds[[intersect(class(x), names(kinds))[[1]]]]
}

# Runs `expr` for a print method; a released handle (restored from a saved
# workspace) has no native object any more.
released_or <- function(expr) {
  tryCatch(expr, error = function(e) NULL)
}

#' @export
format.kq_object <- function(x, ...) {
  sprintf("<%s>", object_kind(x))
}

#' @export
print.kq_object <- function(x, ...) {
  lines <- format(x, ...)
  cat(lines, sep = "\n")
  invisible(x)
}

# Text to raw bytes: character scalars are taken as UTF-8 text.
as_bytes <- function(x, arg = deparse(substitute(x))) {
  if (is.raw(x)) return(x)
  if (is.character(x) && length(x) == 1L && !is.na(x)) return(charToRaw(enc2utf8(x)))
  stop(sprintf("`%s` must be a raw vector or a single string.", arg), call. = FALSE)
}
