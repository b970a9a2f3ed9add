#' The body of a key upload
#'
#' A device publishes its keys with one request to its homeserver's key
#' upload endpoint. `keys_upload_body()` builds that request's body as
#' canonical JSON text, every key signed by the account:
#'
#' * `device_keys`: the device keys object, with `user_id`, `device_id`,
#'   both messaging algorithms (`m.olm.v1.curve25519-aes-sha2` and
#'   `m.megolm.v1.aes-sha2`) and the keys `curve25519:<device_id>` and
#'   `ed25519:<device_id>`, signed by the device (left out with
#'   `device_keys = FALSE`, for later uploads of new one-time keys only);
#' * `one_time_keys`: every one-time key not yet marked as published, as
#'   `"signed_curve25519:<key id>": {"key": ..., "signatures": ...}`;
#' * `fallback_keys`: the fallback key given as `fallback_key`, signed with
#'   `"fallback": true`.
#'
#' Members with nothing to upload are left out. Building the body changes
#' nothing in the account: once the server has accepted the upload, call
#' [account_mark_published()] so that the same keys are not uploaded again.
#' (If the upload fails, build the body again and retry; the keys are still
#' unpublished.)
#'
#' @param account An account from [account_new()] or [unpickle()].
#' @param user_id,device_id The user and device the account belongs to, as
#'   the homeserver knows them: single strings.
#' @param device_keys Whether to include the device keys object: `TRUE` or
#'   `FALSE`.
#' @param fallback_key A fallback key to upload, as
#'   [account_generate_fallback_key()] returns it (a list with `key_id` and
#'   `curve25519`), or `NULL` for none.
#' @return The body as canonical JSON text, of class `"json"`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length;
#' `kq_seal_error_released` for a released account. See [kq_seal_errors].
#' @examples
#' bot <- account_new()
#' account_generate_one_time_keys(bot, 2)
#' fallback <- account_generate_fallback_key(bot)
#' body <- keys_upload_body(bot, "@bot:example.org", "BOTDEVICE", fallback_key = fallback)
#' body
#' # ... after the homeserver accepted the upload:
#' account_mark_published(bot)
#' keys_upload_body(bot, "@bot:example.org", "BOTDEVICE", device_keys = FALSE)
#' @export
keys_upload_body <- function(account, user_id, device_id, device_keys = TRUE,
                             fallback_key = NULL) {
  check_object(account, "kq_account")
  user_id <- check_text(user_id)
  device_id <- check_text(device_id)
  if (!isTRUE(device_keys) && !isFALSE(device_keys)) {
    abort_argument("device_keys", "`TRUE` or `FALSE`", device_keys, current_call())
  }
  if (!is.null(fallback_key) &&
      (!is.list(fallback_key) || !is_string(fallback_key$key_id) ||
       !is_string(fallback_key$curve25519))) {
    abort_argument("fallback_key", "a list with `key_id` and `curve25519`, or NULL",
                   fallback_key, current_call())
  }
  sign <- function(x) sign_json(account, x, user_id, device_id)
  signed_keys <- function(keys, fallback) {
    objects <- lapply(keys, function(key) {
      sign(if (fallback) list(fallback = TRUE, key = key) else list(key = key))
    })
    stats::setNames(objects, paste0("signed_curve25519:", names(keys)))
  }
  body <- stats::setNames(list(), character())
  if (device_keys) {
    ids <- account_identity_keys(account)
    keys <- stats::setNames(list(ids$curve25519, ids$ed25519),
                     paste0(c("curve25519:", "ed25519:"), device_id))
    body$device_keys <- sign(list(
      user_id = user_id, device_id = device_id,
      algorithms = c("m.olm.v1.curve25519-aes-sha2", "m.megolm.v1.aes-sha2"), keys = keys))
  }
  one_time <- account_one_time_keys(account)
  if (length(one_time)) body$one_time_keys <- signed_keys(one_time, FALSE)
  if (!is.null(fallback_key)) {
    key <- stats::setNames(list(fallback_key$curve25519), fallback_key$key_id)
    body$fallback_keys <- signed_keys(key, TRUE)
  }
  structure(canonical_json(body), class = "json")
}
