#' Check keys and signatures from other devices
#'
#' `ed25519_verify()` checks an Ed25519 signature (strictly: non-canonical
#' and small-order values are refused) over the exact bytes that were
#' signed, for example the canonical JSON of a device's keys.
#' `curve25519_is_valid()` tells whether a text is a usable Curve25519 public
#' key (43 or 44 characters of base64 decoding to 32 bytes).
#'
#' @param public_key The signer's Ed25519 public key, base64.
#' @param message The signed bytes: a raw vector, or a string taken as its
#'   UTF-8 bytes.
#' @param signature The signature, base64.
#' @param key A Curve25519 public key text.
#' @return `TRUE` or `FALSE`. `ed25519_verify()` raises an error when the key
#'   or the signature text is malformed.
#' @examples
#' device <- olm_account()
#' signed <- '{"device_id":"ABC"}'
#' signature <- account_sign(device, signed)
#' ed25519_verify(account_identity_keys(device)$ed25519, signed, signature)
#' ed25519_verify(account_identity_keys(device)$ed25519, "tampered", signature)
#' curve25519_is_valid(account_identity_keys(device)$curve25519)
#' curve25519_is_valid("not a key")
#' @export
ed25519_verify <- function(public_key, message, signature) {
  .Call(.kqs_ed25519_verify, public_key, as_bytes(message), signature)
}

#' @rdname ed25519_verify
#' @export
curve25519_is_valid <- function(key) {
  .Call(.kqs_curve25519_is_valid, key)
}
