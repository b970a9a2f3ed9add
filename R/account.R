#' Olm accounts
#'
#' An account is a device's long-term identity: an Ed25519 signing key, a
#' Curve25519 identity key, one-time keys and a fallback key. Publish the
#' public keys to the homeserver so that other devices can open Olm sessions
#' with this one ([olm_outbound_new()]).
#'
#' * `account_new()` creates an account with fresh identity keys.
#' * `account_identity_keys()` returns its public identity keys.
#' * `account_generate_one_time_keys()` makes `n` new one-time keys; an
#'   account keeps at most 5000, dropping the oldest.
#' * `account_one_time_keys()` lists the keys not yet marked as published,
#'   named by key id.
#' * `account_mark_published()` marks every listed key (and the current
#'   fallback key) as published.
#' * `account_generate_fallback_key()` makes a new fallback key; the one it
#'   replaces stays usable until the next call.
#' * `account_sign()` signs a message (for example canonical JSON of device
#'   keys) with the Ed25519 identity key; [ed25519_verify()] checks it.
#'
#' @param account An account from `account_new()` or [unpickle()].
#' @param n Number of one-time keys to generate: a single non-negative whole
#'   number.
#' @param message The signed message: a single string (signed as its UTF-8
#'   bytes) or a raw vector (signed as it is).
#' @return `account_new()`: an account. `account_identity_keys()`: a list
#'   with `curve25519` and `ed25519`, unpadded base64 texts.
#'   `account_one_time_keys()`: a named list of public keys (base64), names
#'   being key ids. `account_generate_fallback_key()`: a list with `key_id`
#'   and `curve25519`. `account_sign()`: the signature in unpadded base64.
#'   The other functions return `account`, invisibly.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length and
#' for an object of another kind; `kq_seal_error_released` for an account
#' restored from a saved workspace (see [pickle()]). See [kq_seal_errors].
#' @examples
#' alice <- account_new()
#' alice
#' account_identity_keys(alice)$ed25519
#' account_generate_one_time_keys(alice, 2)
#' account_one_time_keys(alice)
#' account_generate_fallback_key(alice)
#' account_mark_published(alice)
#' length(account_one_time_keys(alice))
#' account_sign(alice, '{"hello":"world"}')
#' @export
account_new <- function() {
  handle <- native_call(.Call(.kqs_account_new))
  new_object(handle, "kq_account")
}

#' @rdname account_new
#' @export
account_identity_keys <- function(account) {
  handle <- check_object(account, "kq_account")
  native_call(.Call(.kqs_account_identity_keys, handle))
}

#' @rdname account_new
#' @export
account_generate_one_time_keys <- function(account, n) {
  handle <- check_object(account, "kq_account")
  n <- check_count(n)
  native_call(.Call(.kqs_account_generate_one_time_keys, handle, n))
  invisible(account)
}

#' @rdname account_new
#' @export
account_one_time_keys <- function(account) {
  handle <- check_object(account, "kq_account")
  native_call(.Call(.kqs_account_one_time_keys, handle))
}

#' @rdname account_new
#' @export
account_mark_published <- function(account) {
  handle <- check_object(account, "kq_account")
  native_call(.Call(.kqs_account_mark_published, handle))
  invisible(account)
}

#' @rdname account_new
#' @export
account_generate_fallback_key <- function(account) {
  handle <- check_object(account, "kq_account")
  native_call(.Call(.kqs_account_fallback_key, handle))
}

#' @rdname account_new
#' @export
account_sign <- function(account, message) {
  handle <- check_object(account, "kq_account")
  # The routine signs text; bytes that are not UTF-8 text cannot be passed to
  # it, so they are refused here rather than signed differently.
  message <- check_text(message)
  native_call(.Call(.kqs_account_sign, handle, message))
}

#' @export
format_fields.kq_account <- function(x) {
  keys <- .Call(.kqs_account_identity_keys, x$handle)
  unpublished <- length(.Call(.kqs_account_one_time_keys, x$handle))
  field_lines(list(curve25519 = keys$curve25519, ed25519 = keys$ed25519,
                   `unpublished one-time keys` = unpublished))
}
