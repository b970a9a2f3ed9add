#' Olm accounts
#'
#' An account is a device's long-term identity: an Ed25519 signing key, a
#' Curve25519 identity key, one-time keys and a fallback key. Publish the
#' public keys to the homeserver so that other devices can open Olm sessions
#' with this one ([olm_create_outbound()]).
#'
#' * `olm_account()` creates an account with fresh identity keys.
#' * `account_identity_keys()` returns its public identity keys.
#' * `account_generate_one_time_keys()` makes `n` new one-time keys; an
#'   account keeps at most 5000, dropping the oldest.
#' * `account_one_time_keys()` lists the keys not yet marked as published,
#'   named by key id.
#' * `account_mark_published()` marks every listed key (and the current
#'   fallback key) as published.
#' * `account_generate_fallback_key()` makes a new fallback key; the one it
#'   replaces stays usable until the next call.
#' * `account_sign()` signs text (for example canonical JSON of device keys)
#'   with the Ed25519 identity key.
#'
#' @param account An account from `olm_account()` or [unpickle()].
#' @param n Number of one-time keys to generate.
#' @param text A string, signed as its exact UTF-8 bytes.
#' @return `olm_account()`: an account. `account_identity_keys()`: a list
#'   with `curve25519` and `ed25519`, unpadded base64 texts.
#'   `account_one_time_keys()`: a named list of public keys (base64), names
#'   being key ids. `account_generate_fallback_key()`: a list with `key_id`
#'   and `curve25519`. `account_sign()`: the signature in unpadded base64.
#'   The other functions return `account`, invisibly.
#' @examples
#' alice <- olm_account()
#' alice
#' account_identity_keys(alice)$ed25519
#' account_generate_one_time_keys(alice, 2)
#' account_one_time_keys(alice)
#' account_generate_fallback_key(alice)
#' account_mark_published(alice)
#' length(account_one_time_keys(alice))
#' account_sign(alice, '{"hello":"world"}')
#' @export
olm_account <- function() {
  new_object(.Call(.kqs_account_new), "kq_account")
}

account_handle <- function(account) {
  handle_of(account, "kq_account", "a kq.seal account", "account")
}

#' @rdname olm_account
#' @export
account_identity_keys <- function(account) {
  .Call(.kqs_account_identity_keys, account_handle(account))
}

#' @rdname olm_account
#' @export
account_generate_one_time_keys <- function(account, n) {
  .Call(.kqs_account_generate_one_time_keys, account_handle(account), n)
  invisible(account)
}

#' @rdname olm_account
#' @export
account_one_time_keys <- function(account) {
  .Call(.kqs_account_one_time_keys, account_handle(account))
}

#' @rdname olm_account
#' @export
account_mark_published <- function(account) {
  .Call(.kqs_account_mark_published, account_handle(account))
  invisible(account)
}

#' @rdname olm_account
#' @export
account_generate_fallback_key <- function(account) {
  .Call(.kqs_account_fallback_key, account_handle(account))
}

#' @rdname olm_account
#' @export
account_sign <- function(account, text) {
  .Call(.kqs_account_sign, account_handle(account), text)
}

#' @export
format.kq_account <- function(x, ...) {
  keys <- released_or(.Call(.kqs_account_identity_keys, x$handle))
  if (is.null(keys)) return("<kq.seal account (released)>")
  unpublished <- length(.Call(.kqs_account_one_time_keys, x$handle))
  c("<kq.seal account>",
    paste0("  curve25519: ", keys$curve25519),
    paste0("  ed25519:    ", keys$ed25519),
    paste0("  unpublished one-time keys: ", unpublished))
}
