# Objects returned to users wrap a native handle in a classed list, so that the
# handle itself keeps its one attribute and R copies share the same state.

kinds <- c(
  kq_account = "kq.seal account", kq_olm_session = "kq.seal Olm session",
  kq_megolm_outbound = "kq.seal Megolm outbound session",
  kq_megolm_inbound = "kq.seal Megolm inbound session", kq_sas = "kq.seal SAS verification",
  kq_keyring = "kq.seal Megolm keyring", kq_backup_key = "kq.seal backup key",
  kq_secret_storage_key = "kq.seal secret storage key"
)

new_object <- function(handle, class) {
  structure(list(handle = handle), class = c(class, "kq_object"))
}

object_kind <- function(x) kinds[[intersect(class(x), names(kinds))[[1]]]]

# A handle restored from serialised data has lost its native address. R
# compares external pointers by address (and their attributes, which every
# handle shares), so a handle is released exactly when it is identical to a
# serialised copy of one of the package's own handles. That copy is made
# once, from a handle of a fresh SAS object, and kept: serialising on every
# call cost about 10 us, more than many routines take. This asks no native
# routine about `handle`, so nothing is reported on standard error.
is_released <- function(handle) identical(handle, released_handle())

released_handle <- local({
  released <- NULL
  function() {
    if (is.null(released)) released <<- unserialize(serialize(.Call(.sas__kqs_sas_new), NULL))
    released
  }
})

released_advice <- function(class) {
  if (identical(class, "kq_sas")) {
    "a SAS verification cannot be kept across sessions; start a new one with sas_new()."
  } else {
    "objects are kept across sessions and workers with pickle() and restored with unpickle()."
  }
}

released_text <- function(x) {
  if (inherits(x, "kq_sas")) "(released: start a new one with sas_new())"
  else "(released: restore it with unpickle())"
}

#' @export
format.kq_object <- function(x, ...) {
  if (is_released(x$handle)) return(sprintf("<%s> %s", object_kind(x), released_text(x)))
  c(sprintf("<%s>", object_kind(x)), format_fields(x))
}

# The public facts an object shows, one "  name: value" line each.
format_fields <- function(x) UseMethod("format_fields")

#' @export
format_fields.default <- function(x) character()

field_lines <- function(fields) {
  names <- format(paste0(names(fields), ":"))
  paste0("  ", names, " ", unlist(fields))
}

#' @export
print.kq_object <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}
