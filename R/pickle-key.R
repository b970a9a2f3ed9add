#' A new pickle key
#'
#' `pickle_key()` draws a key for [pickle()] and [unpickle()]: 32 bytes from
#' the operating system's secure random source. Keep the key secret and
#' apart from the pickles (for example in the system keyring): whoever has
#' both can read every secret key of the pickled objects. Never make a
#' pickle key with [sample()] or [runif()], whose output can be predicted.
#'
#' @return A raw vector of 32 bytes, classed [kq_secret] so that printing
#'   shows only its size.
#' @examples
#' key <- pickle_key()
#' length(key)
#' alice <- account_new()
#' text <- pickle(alice, key)
#' identical(account_identity_keys(unpickle(text, key, "account")),
#'           account_identity_keys(alice))
#' @export
pickle_key <- function() {
  kq_secret(native_call(.Call(.kqc_pickle_key_new$address)))
}
