#' Pickles: keep objects across sessions and workers
#'
#' `pickle()` turns an account, Olm session or Megolm session into one line
#' of text, encrypted and authenticated with a 32-byte pickle key that the
#' caller keeps (for example in a keyring). `unpickle()` turns the text back
#' into a live object. The text is a snapshot: the object goes on changing
#' and must be pickled again after use. SAS verifications have no pickle.
#'
#' A kq.seal object holds native state that R cannot save: an object saved
#' with [saveRDS()] or [save()], kept in a saved workspace, or sent to a
#' parallel worker (for example by the future framework) comes back
#' *released*. It prints as `(released: restore it with unpickle())` and
#' any use of it raises `kq_seal_error_released`. To keep an object, or to
#' hand it to a worker, send its pickle text and the key, and call
#' `unpickle()` on the other side.
#'
#' Any failure to read a pickle (a wrong key, damaged text, a pickle of
#' another kind) gives the same error, `kq_seal_error_pickle`.
#'
#' @param x An account, Olm session, Megolm session or keyring
#'   ([megolm_keyring()]).
#' @param key The pickle key: a raw vector of 32 bytes from a secure random
#'   source.
#' @param text A pickle text.
#' @param kind What the text holds: `"account"`, `"olm_session"`,
#'   `"megolm_outbound"`, `"megolm_inbound"` or `"keyring"`.
#' @return `pickle()`: a string. `unpickle()`: a new object of `kind`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length (a
#' key that is not 32 raw bytes, an object that has no pickle);
#' `kq_seal_error_released` for an object restored from a saved workspace;
#' `kq_seal_error_pickle` for a text that cannot be read with `key` as
#' `kind`. See [kq_seal_errors].
#' @examples
#' # A pickle key comes from a secure random source, never from sample().
#' key <- pickle_key()
#' alice <- account_new()
#' text <- pickle(alice, key)
#' restored <- unpickle(text, key, "account")
#' identical(account_identity_keys(restored), account_identity_keys(alice))
#'
#' # What saveRDS() keeps of an object: a released handle.
#' path <- tempfile(fileext = ".rds")
#' saveRDS(alice, path)
#' readRDS(path)
#' @export
pickle <- function(x, key) {
  kind <- if (missing(x)) NULL else object_pickle_kind(x)
  if (is.null(kind)) {
    what <- "an account, Olm session, Megolm session or keyring"
    if (missing(x)) abort_argument("x", what, call = current_call())
    abort_argument("x", what, x, current_call())
  }
  handle <- check_object(x, kind)
  key <- check_pickle_key(key)
  switch(kind,
    kq_account = native_call(.Call(.kqs_account_pickle, handle, key)),
    kq_olm_session = native_call(.Call(.kqs_olm_session_pickle, handle, key)),
    kq_megolm_outbound = native_call(.Call(.kqs_megolm_outbound_pickle, handle, key)),
    kq_megolm_inbound = native_call(.Call(.kqs_megolm_inbound_pickle, handle, key)),
    kq_keyring = keyring_pickle(handle, key))
}

#' @rdname pickle
#' @export
unpickle <- function(text, key, kind) {
  text <- check_text(text)
  key <- check_pickle_key(key)
  kind <- check_choice(kind, names(pickle_kinds))
  handle <- switch(kind,
    account = native_call(.Call(.kqs_account_unpickle, text, key)),
    olm_session = native_call(.Call(.kqs_olm_session_unpickle, text, key)),
    megolm_outbound = native_call(.Call(.kqs_megolm_outbound_unpickle, text, key)),
    megolm_inbound = native_call(.Call(.kqs_megolm_inbound_unpickle, text, key)),
    keyring = return(keyring_unpickle(text, key)))
  new_object(handle, pickle_kinds[[kind]])
}

# The kinds that have a pickle: `kind` argument of unpickle() to class.
pickle_kinds <- c(account = "kq_account", olm_session = "kq_olm_session",
                  megolm_outbound = "kq_megolm_outbound", megolm_inbound = "kq_megolm_inbound",
                  keyring = "kq_keyring")

object_pickle_kind <- function(x) {
  if (!is.list(x)) return(NULL)
  class <- intersect(class(x), pickle_kinds)
  if (length(class)) class[[1]] else NULL
}
