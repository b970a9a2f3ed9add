#' SAS device verification
#'
#' Each side of an interactive verification makes a SAS object with
#' `sas_new()`, sends `sas_public_key()` to the other side and calls
#' `sas_establish()` with the key it receives (once: a SAS object makes one
#' agreement). Both sides then derive the same 6 bytes with `sas_bytes()`
#' (shown to the users as [sas_emoji()] or [sas_decimals()]) and exchange
#' MACs of their keys with `sas_mac()` / `sas_verify_mac()`. The side that
#' starts the verification commits to its key first with
#' `sas_commitment()`. The `info` texts are built with [sas_bytes_info()]
#' and [sas_mac_info()], and [sas_mac_keys()] makes a MAC message's values in
#' one call. The MACs are those of the method `hkdf-hmac-sha256.v2`: offer
#' and accept that method (and the key agreement `curve25519-hkdf-sha256`)
#' in the verification's start and accept messages.
#'
#' @param sas A SAS object from `sas_new()`.
#' @param info The info text of the derivation.
#' @param input The text to authenticate (for example a key).
#' @param mac A MAC received from the other side, base64.
#' @param public_key A SAS public key text, base64: the other side's for
#'   `sas_establish()`.
#' @param canonical_start The canonical JSON of the verification start
#'   content.
#' @return `sas_new()`: a SAS object. `sas_public_key()`, `sas_mac()`,
#'   `sas_commitment()`: base64 texts. `sas_establish()`: `sas`, invisibly.
#'   `sas_bytes()`: a raw vector of 6 bytes. `sas_verify_mac()`: `TRUE` or
#'   `FALSE`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length or an
#' object of another kind; `kq_seal_error_released` for a SAS object
#' restored from a saved workspace; `kq_seal_error_key` for a malformed or
#' unusable public key text; `kq_seal_error_state` for `sas_establish()`
#' called twice, or `sas_bytes()`, `sas_mac()` and `sas_verify_mac()` called
#' before it. See [kq_seal_errors].
#' @examples
#' alice <- sas_new()
#' bob <- sas_new()
#' sas_establish(alice, sas_public_key(bob))
#' sas_establish(bob, sas_public_key(alice))
#' info <- "MATRIX_KEY_VERIFICATION_SAS|example"
#' identical(sas_bytes(alice, info), sas_bytes(bob, info))
#' sas_emoji(sas_bytes(alice, info))
#' mac <- sas_mac(alice, "ed25519:DEVICE", "MATRIX_KEY_VERIFICATION_MAC|example")
#' sas_verify_mac(bob, "ed25519:DEVICE", "MATRIX_KEY_VERIFICATION_MAC|example", mac)
#' sas_commitment(sas_public_key(bob), '{"method":"m.sas.v1"}')
#' @export
sas_new <- function() {
  handle <- native_call(.Call(.sas__kqs_sas_new))
  new_object(handle, "kq_sas")
}

#' @rdname sas_new
#' @export
sas_public_key <- function(sas) {
  handle <- check_object(sas, "kq_sas")
  native_call(.Call(.sas__kqs_sas_public, handle))
}

#' @rdname sas_new
#' @export
sas_establish <- function(sas, public_key) {
  handle <- check_object(sas, "kq_sas")
  public_key <- check_text(public_key)
  native_call(.Call(.sas__kqs_sas_establish, handle, public_key))
  invisible(sas)
}

#' @rdname sas_new
#' @export
sas_bytes <- function(sas, info) {
  handle <- check_object(sas, "kq_sas")
  info <- check_text(info)
  native_call(.Call(.sas__kqs_sas_bytes, handle, info))
}

#' @rdname sas_new
#' @export
sas_mac <- function(sas, input, info) {
  handle <- check_object(sas, "kq_sas")
  input <- check_text(input)
  info <- check_text(info)
  native_call(.Call(.sas__kqs_sas_mac, handle, input, info))
}

#' @rdname sas_new
#' @export
sas_verify_mac <- function(sas, input, info, mac) {
  handle <- check_object(sas, "kq_sas")
  input <- check_text(input)
  info <- check_text(info)
  mac <- check_text(mac)
  native_call(.Call(.sas__kqs_sas_verify_mac, handle, input, info, mac))
}

#' @rdname sas_new
#' @export
sas_commitment <- function(public_key, canonical_start) {
  public_key <- check_text(public_key)
  canonical_start <- check_text(canonical_start)
  native_call(.Call(.sas__kqs_sas_commitment, public_key, canonical_start))
}

#' @export
format_fields.kq_sas <- function(x) {
  field_lines(list(`public key` = .Call(.sas__kqs_sas_public, x$handle)))
}
