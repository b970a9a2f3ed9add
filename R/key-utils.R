#' Check keys and signatures from other devices
#'
#' `ed25519_verify()` checks an Ed25519 signature (strictly: non-canonical
#' and small-order values are refused) over the exact bytes that were
#' signed, for example the canonical JSON of a device's keys.
#' `curve25519_is_valid()` tells whether a text is a usable Curve25519 public
#' key (43 or 44 characters of base64 decoding to 32 bytes).
#'
#' @param public_key A public key text, base64: the signer's Ed25519 key for
#'   `ed25519_verify()`, a Curve25519 key for `curve25519_is_valid()`.
#' @param message The signed message: a single string (its UTF-8 bytes) or a
#'   raw vector, as given to [account_sign()].
#' @param signature The signature, base64.
#' @return `TRUE` or `FALSE`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length;
#' `ed25519_verify()` raises `kq_seal_error_key` when the key or the
#' signature text is malformed. See [kq_seal_errors].
#' @examples
#' device <- account_new()
#' signed <- '{"device_id":"ABC"}'
#' signature <- account_sign(device, signed)
#' ed25519_verify(account_identity_keys(device)$ed25519, signed, signature)
#' ed25519_verify(account_identity_keys(device)$ed25519, "tampered", signature)
#' curve25519_is_valid(account_identity_keys(device)$curve25519)
#' curve25519_is_valid("not a key")
#' @export
ed25519_verify <- function(public_key, message, signature) {
  public_key <- check_text(public_key)
  message <- check_bytes(message)
  signature <- check_text(signature)
  native_call(.Call(.kqs_ed25519_verify, public_key, message, signature))
}

#' @rdname ed25519_verify
#' @export
curve25519_is_valid <- function(public_key) {
  public_key <- check_text(public_key)
  native_call(.Call(.kqs_curve25519_is_valid, public_key))
}
