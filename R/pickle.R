#' Pickles: store objects as encrypted text
#'
#' `pickle()` turns an account, Olm session or Megolm session into one line
#' of text, encrypted and authenticated with a 32-byte pickle key that the
#' caller keeps (for example in a keyring). `unpickle()` turns the text back
#' into a live object. The text is a snapshot: the object goes on changing
#' and must be pickled again after use. SAS objects have no pickle.
#'
#' Any failure to read a pickle (a wrong key, damaged text, a pickle of
#' another kind) gives the same error.
#'
#' @param x An account, Olm session or Megolm session.
#' @param key The pickle key: a raw vector of 32 bytes.
#' @param text A pickle text.
#' @param kind What the text holds: `"account"`, `"olm_session"`,
#'   `"megolm_outbound"` or `"megolm_inbound"`.
#' @return `pickle()`: a string. `unpickle()`: a new object of `kind`.
#' @examples
#' # A pickle key comes from a secure random source, never from sample().
#' urandom <- file("/dev/urandom", "rb", raw = TRUE)
#' key <- readBin(urandom, "raw", 32L)
#' close(urandom)
#' alice <- olm_account()
#' text <- pickle(alice, key)
#' restored <- unpickle(text, key, "account")
#' identical(account_identity_keys(restored), account_identity_keys(alice))
#'
#' path <- tempfile()
#' writeLines(pickle(megolm_outbound_session(), key), path)
#' unpickle(readLines(path), key, "megolm_outbound")
#' @export
pickle <- function(x, key) {
  UseMethod("pickle")
}

#' @export
pickle.default <- function(x, key) {
  stop(sprintf("`x` must be an account, Olm session or Megolm session, not %s.",
               describe_value(x)), call. = FALSE)
}

#' @export
pickle.kq_account <- function(x, key) .Call(.kqs_account_pickle, x$handle, key)

#' @export
pickle.kq_olm_session <- function(x, key) .Call(.kqs_olm_session_pickle, x$handle, key)

#' @export
pickle.kq_megolm_outbound <- function(x, key) .Call(.kqs_megolm_outbound_pickle, x$handle, key)

#' @export
pickle.kq_megolm_inbound <- function(x, key) .Call(.kqs_megolm_inbound_pickle, x$handle, key)

#' @rdname pickle
#' @export
unpickle <- function(text, key, kind = c("account", "olm_session", "megolm_outbound",
                                         "megolm_inbound")) {
  kind <- match.arg(kind)
  switch(kind,
    account = new_object(.Call(.kqs_account_unpickle, text, key), "kq_account"),
    olm_session = new_object(.Call(.kqs_olm_session_unpickle, text, key), "kq_olm_session"),
    megolm_outbound = new_object(.Call(.kqs_megolm_outbound_unpickle, text, key),
                                 "kq_megolm_outbound"),
    megolm_inbound = new_object(.Call(.kqs_megolm_inbound_unpickle, text, key),
                                "kq_megolm_inbound")
  )
}
