#' Encrypted attachments
#'
#' Files sent into encrypted rooms are uploaded encrypted.
#' `attachment_encrypt()` encrypts bytes with a fresh AES-256 key and IV in
#' counter mode and returns everything the receiver needs;
#' `attachment_decrypt()` checks the SHA-256 of the ciphertext first and
#' then decrypts. The `key`, `iv` and `sha256` texts go into the event's
#' file information (`key$k`, `iv`, `hashes$sha256`).
#'
#' @param data The file's bytes for encryption: a raw vector, or a string
#'   taken as its UTF-8 bytes. For decryption, the ciphertext (likewise), or
#'   the whole list that `attachment_encrypt()` returned (then `key`, `iv` and
#'   `sha256` are taken from it).
#' @param key The key: URL-safe base64.
#' @param iv The initial counter block: base64.
#' @param sha256 The ciphertext's SHA-256: base64.
#' @return `attachment_encrypt()`: a list with `data` (the ciphertext, as
#'   long as the plaintext), `key` (secret: it prints masked, see
#'   [kq_secret()]), `iv` and `sha256`. `attachment_decrypt()`: the plaintext
#'   as a raw vector.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length;
#' `kq_seal_error_authentication` when the ciphertext does not match
#' `sha256`; `kq_seal_error_key` for a malformed `key`, `iv` or `sha256`
#' text. See [kq_seal_errors].
#' @examples
#' file <- charToRaw("file contents")
#' sealed <- attachment_encrypt(file)
#' sealed$key
#' rawToChar(attachment_decrypt(sealed))
#' rawToChar(attachment_decrypt(sealed$data, sealed$key, sealed$iv, sealed$sha256))
#' @export
attachment_encrypt <- function(data) {
  data <- check_bytes(data)
  result <- native_call(.Call(.attachment__kqs_attachment_encrypt, data))
  result$key <- kq_secret(result$key)
  result
}

#' @rdname attachment_encrypt
#' @export
attachment_decrypt <- function(data, key, iv, sha256) {
  if (!missing(data) && is.list(data) && !is.object(data) && missing(key) && missing(iv) &&
      missing(sha256)) {
    parts <- c("data", "key", "iv", "sha256")
    if (!all(parts %in% names(data))) {
      abort_argument("data", "a raw vector or the list that attachment_encrypt() returned",
                     data, current_call())
    }
    key <- data$key
    iv <- data$iv
    sha256 <- data$sha256
    data <- data$data
  }
  for (arg in c("key", "iv", "sha256")) {
    if (eval(call("missing", as.name(arg)))) {
      abort_argument(arg, "given, unless `data` is the list that attachment_encrypt() returned",
                     call = current_call())
    }
  }
  key <- check_text(key)
  iv <- check_text(iv)
  sha256 <- check_text(sha256)
  data <- check_bytes(data)
  native_call(.Call(.attachment__kqs_attachment_decrypt, data, key, iv, sha256))
}
