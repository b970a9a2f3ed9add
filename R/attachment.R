#' Encrypted attachments
#'
#' Files sent into encrypted rooms are uploaded encrypted.
#' `attachment_encrypt()` encrypts bytes with a fresh AES-256 key and IV in
#' counter mode and returns everything the receiver needs;
#' `attachment_decrypt()` checks the SHA-256 of the ciphertext first and
#' then decrypts. The `key`, `iv` and `sha256` texts go into the event's
#' file information (`key$k`, `iv`, `hashes$sha256`).
#'
#' @param data The file's bytes (raw), or the ciphertext for decryption.
#' @param key The key: URL-safe base64.
#' @param iv The initial counter block: base64.
#' @param sha256 The ciphertext's SHA-256: base64.
#' @return `attachment_encrypt()`: a list with `data` (the ciphertext, as
#'   long as the plaintext), `key`, `iv` and `sha256`.
#'   `attachment_decrypt()`: the plaintext as a raw vector.
#' @examples
#' file <- charToRaw("file contents")
#' sealed <- attachment_encrypt(file)
#' names(sealed)
#' opened <- attachment_decrypt(sealed$data, sealed$key, sealed$iv, sealed$sha256)
#' rawToChar(opened)
#' @export
attachment_encrypt <- function(data) {
  .Call(.attachment__kqs_attachment_encrypt, data)
}

#' @rdname attachment_encrypt
#' @export
attachment_decrypt <- function(data, key, iv, sha256) {
  .Call(.attachment__kqs_attachment_decrypt, data, key, iv, sha256)
}
