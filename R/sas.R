#' SAS device verification
#'
#' Each side of an interactive verification makes a SAS object with
#' `sas_new()`, sends `sas_public_key()` to the other side and calls
#' `sas_establish()` with the key it receives (once: a SAS object makes one
#' agreement). Both sides then derive the same 6 bytes with `sas_bytes()`
#' (shown to the users as [sas_emoji()] or [sas_decimals()]) and exchange
#' MACs of their keys with `sas_mac()` / `sas_verify_mac()`. The side that
#' starts the verification commits to its key first with
#' `sas_commitment()`. The `info` and `input` texts are built by the caller
#' following Matrix's key verification protocol.
#'
#' @param sas A SAS object from `sas_new()`.
#' @param peer_key The other side's SAS public key, base64.
#' @param info The info text of the derivation.
#' @param input The text to authenticate (for example a key).
#' @param mac A MAC received from the other side, base64.
#' @param public_key A SAS public key text.
#' @param canonical_start The canonical JSON of the verification start
#'   content.
#' @return `sas_new()`: a SAS object. `sas_public_key()`, `sas_mac()`,
#'   `sas_commitment()`: base64 texts. `sas_establish()`: `sas`, invisibly.
#'   `sas_bytes()`: a raw vector of 6 bytes. `sas_verify_mac()`: `TRUE` or
#'   `FALSE`.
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
  new_object(.Call(.sas__kqs_sas_new), "kq_sas")
}

sas_handle <- function(sas) {
  handle_of(sas, "kq_sas", "a kq.seal SAS verification", "sas")
}

#' @rdname sas_new
#' @export
sas_public_key <- function(sas) {
  .Call(.sas__kqs_sas_public, sas_handle(sas))
}

#' @rdname sas_new
#' @export
sas_establish <- function(sas, peer_key) {
  .Call(.sas__kqs_sas_establish, sas_handle(sas), peer_key)
  invisible(sas)
}

#' @rdname sas_new
#' @export
sas_bytes <- function(sas, info) {
  .Call(.sas__kqs_sas_bytes, sas_handle(sas), info)
}

#' @rdname sas_new
#' @export
sas_mac <- function(sas, input, info) {
  .Call(.sas__kqs_sas_mac, sas_handle(sas), input, info)
}

#' @rdname sas_new
#' @export
sas_verify_mac <- function(sas, input, info, mac) {
  .Call(.sas__kqs_sas_verify_mac, sas_handle(sas), input, info, mac)
}

#' @rdname sas_new
#' @export
sas_commitment <- function(public_key, canonical_start) {
  .Call(.sas__kqs_sas_commitment, public_key, canonical_start)
}

#' @export
format.kq_sas <- function(x, ...) {
  key <- released_or(.Call(.sas__kqs_sas_public, x$handle))
  if (is.null(key)) return("<kq.seal SAS verification (released)>")
  c("<kq.seal SAS verification>", paste0("  public key: ", key))
}
