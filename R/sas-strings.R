#' The texts of a SAS verification
#'
#' Both sides of a verification must derive their SAS bytes and MAC keys
#' from the same info texts, built from the users, devices, ephemeral keys
#' and transaction id of the verification (for in-room verification the
#' transaction id is the event id of the request).
#'
#' * `sas_bytes_info()`: the info text of [sas_bytes()] for the key
#'   agreement `curve25519-hkdf-sha256`. Roles are fixed by who sent the
#'   start message and who sent the accept message, so both sides build the
#'   same text.
#' * `sas_mac_info()`: the info text of the MAC of one key (`key_id`, such
#'   as `"ed25519:DEVICEID"`) or, with `key_id = "KEY_IDS"`, of the list of
#'   key ids, for the method `hkdf-hmac-sha256.v2`. The sender is the side
#'   that sends the MAC message.
#' * `sas_mac_keys()`: the values of a MAC message: the MAC of every key in
#'   `keys` and the MAC of their key ids, sorted and joined with commas.
#'   The receiver checks each with [sas_verify_mac()] over the same infos.
#'
#' @param start_user,start_device,start_key The side that sent the start
#'   message: user id, device id and the SAS public key it sent.
#' @param accept_user,accept_device,accept_key The side that sent the
#'   accept message, likewise.
#' @param transaction_id The verification's transaction id.
#' @param sender_user,sender_device The side sending the MAC message.
#' @param receiver_user,receiver_device The side receiving it.
#' @param key_id The key id MACed, or `"KEY_IDS"`.
#' @param sas A SAS object with its key agreement made ([sas_establish()]).
#' @param keys A named list or character vector of public keys (unpadded
#'   base64) by key id, for example the device's Ed25519 key as
#'   `"ed25519:DEVICEID"` and a master cross-signing key.
#' @return `sas_bytes_info()` and `sas_mac_info()`: a single string.
#'   `sas_mac_keys()`: a list with `mac` (a named list of MACs by key id)
#'   and `keys` (the MAC of the key ids), as the MAC message carries them.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length;
#' `kq_seal_error_state` when `sas` has no key agreement yet. See
#' [kq_seal_errors].
#' @examples
#' alice <- sas_new()
#' bob <- sas_new()
#' sas_establish(alice, sas_public_key(bob))
#' sas_establish(bob, sas_public_key(alice))
#' info <- sas_bytes_info("@alice:example.org", "ALICEDEV", sas_public_key(alice),
#'                        "@bob:example.org", "BOBDEV", sas_public_key(bob), "txn1")
#' identical(sas_bytes(alice, info), sas_bytes(bob, info))
#'
#' alice_ed25519 <- account_identity_keys(account_new())$ed25519
#' message <- sas_mac_keys(alice, list("ed25519:ALICEDEV" = alice_ed25519),
#'                         "@alice:example.org", "ALICEDEV", "@bob:example.org", "BOBDEV",
#'                         "txn1")
#' sas_verify_mac(bob, alice_ed25519,
#'                sas_mac_info("@alice:example.org", "ALICEDEV", "@bob:example.org",
#'                             "BOBDEV", "txn1", "ed25519:ALICEDEV"),
#'                message$mac[["ed25519:ALICEDEV"]])
#' @export
sas_bytes_info <- function(start_user, start_device, start_key, accept_user, accept_device,
                           accept_key, transaction_id) {
  parts <- c(check_text(start_user), check_text(start_device), check_text(start_key),
             check_text(accept_user), check_text(accept_device), check_text(accept_key),
             check_text(transaction_id))
  paste0("MATRIX_KEY_VERIFICATION_SAS|", paste(parts, collapse = "|"))
}

#' @rdname sas_bytes_info
#' @export
sas_mac_info <- function(sender_user, sender_device, receiver_user, receiver_device,
                         transaction_id, key_id) {
  paste0("MATRIX_KEY_VERIFICATION_MAC", check_text(sender_user), check_text(sender_device),
         check_text(receiver_user), check_text(receiver_device), check_text(transaction_id),
         check_text(key_id))
}

#' @rdname sas_bytes_info
#' @export
sas_mac_keys <- function(sas, keys, sender_user, sender_device, receiver_user, receiver_device,
                         transaction_id) {
  check_object(sas, "kq_sas")
  if (missing(keys)) abort_argument("keys", "supplied", call = current_call())
  if (!(is.list(keys) || is.character(keys)) || is.object(keys) || length(keys) == 0L ||
      is.null(names(keys)) || anyNA(names(keys)) || any(names(keys) == "") ||
      anyDuplicated(names(keys)) || !all(vapply(keys, is_string, logical(1)))) {
    abort_argument("keys", "a non-empty list of key texts named by key id", keys,
                   current_call())
  }
  sender_user <- check_text(sender_user)
  sender_device <- check_text(sender_device)
  receiver_user <- check_text(receiver_user)
  receiver_device <- check_text(receiver_device)
  transaction_id <- check_text(transaction_id)
  info <- function(key_id) {
    sas_mac_info(sender_user, sender_device, receiver_user, receiver_device, transaction_id,
                 key_id)
  }
  ids <- enc2utf8(names(keys))
  macs <- lapply(ids, function(id) sas_mac(sas, keys[[id]], info(id)))
  listed <- paste(sort(ids, method = "radix"), collapse = ",")
  list(mac = stats::setNames(macs, ids), keys = sas_mac(sas, listed, info("KEY_IDS")))
}
