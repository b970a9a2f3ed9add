#' Encrypted attachments
#'
#' Files sent into encrypted rooms are uploaded encrypted.
#' `attachment_encrypt()` encrypts bytes with a fresh AES-256 key and IV in
#' counter mode and returns everything the receiver needs;
#' `attachment_decrypt()` checks the SHA-256 of the ciphertext first and
#' then decrypts.
#'
#' `attachment_encrypt()` also returns `file`, the encrypted-file object
#' that a Matrix event carries in place of a plain `url` (in the `file`
#' member of an `m.file`, `m.image`, `m.audio` or `m.video` message, or as
#' `thumbnail_file`): `v` ("v2"), `key` (a JSON web key: `kty` "oct",
#' `key_ops` `["encrypt","decrypt"]`, `alg` "A256CTR", `k` the key, `ext`
#' true), `iv` and `hashes$sha256`. Upload `data`, then set `file$url` to the
#' `mxc://` URI the homeserver returned; [canonical_json()] writes the
#' object (its key is secret: send it only inside encrypted content).
#'
#' `attachment_decrypt()` takes the downloaded ciphertext and such an
#' object, as a list or as JSON text, and checks it before decrypting: `v`
#' must be "v2", the key's `kty` "oct", `alg` "A256CTR", `ext` true and
#' `key_ops` must hold "encrypt" and "decrypt"; `k`, `iv` and
#' `hashes$sha256` must be strings. A file of another version or key kind is
#' refused, never decrypted under a guess.
#'
#' @param data The file's bytes for encryption: a raw vector, or a string
#'   taken as its UTF-8 bytes. For decryption, the ciphertext (likewise), or
#'   the whole list that `attachment_encrypt()` returned (then `key`, `iv` and
#'   `sha256` are taken from it).
#' @param key The key: URL-safe base64. Or, with `iv` and `sha256` left
#'   out, the encrypted-file object (`file`): a list or its JSON text.
#' @param iv The initial counter block: base64.
#' @param sha256 The ciphertext's SHA-256: base64.
#' @param file The encrypted-file object, a list or its JSON text (the same
#'   as giving it as `key`).
#' @return `attachment_encrypt()`: a list with `data` (the ciphertext, as
#'   long as the plaintext), `key` (secret: it prints masked, see
#'   [kq_secret()]), `iv`, `sha256` and `file` (the encrypted-file object,
#'   without `url`). `attachment_decrypt()`: the plaintext
#'   as a raw vector.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length;
#' `kq_seal_error_authentication` when the ciphertext does not match
#' `sha256`; `kq_seal_error_key` for a malformed `key`, `iv` or `sha256`
#' text; `kq_seal_error_bad_message` for an encrypted-file object of
#' another version, key kind or shape (field `member` names the member);
#' `kq_seal_error_json` for `file` text that is not JSON. See
#' [kq_seal_errors].
#' @examples
#' file <- charToRaw("file contents")
#' sealed <- attachment_encrypt(file)
#' sealed$key
#' rawToChar(attachment_decrypt(sealed))
#' rawToChar(attachment_decrypt(sealed$data, sealed$key, sealed$iv, sealed$sha256))
#' sealed$file$url <- "mxc://example.org/abcdef"
#' event_file <- canonical_json(sealed$file)
#' rawToChar(attachment_decrypt(sealed$data, file = event_file))
#' @export
attachment_encrypt <- function(data) {
  data <- check_bytes(data)
  result <- native_call(.Call(.attachment__kqs_attachment_encrypt, data))
  result$key <- kq_secret(result$key)
  result$file <- list(
    v = "v2",
    key = list(kty = "oct", key_ops = c("encrypt", "decrypt"), alg = "A256CTR",
               k = result$key, ext = TRUE),
    iv = result$iv, hashes = list(sha256 = result$sha256))
  result
}

#' @rdname attachment_encrypt
#' @export
attachment_decrypt <- function(data, key, iv, sha256, file) {
  if (missing(file) && !missing(key) && missing(iv) && missing(sha256) &&
      is_file_object(key)) {
    file <- key
  }
  if (!missing(file)) {
    other_key <- !missing(key) && !identical(file, key)
    if (other_key || !missing(iv) || !missing(sha256)) {
      abort_argument("file", "given alone, without `key`, `iv` and `sha256`",
                     call = current_call())
    }
    parts <- read_encrypted_file(file, current_call())
    return(attachment_decrypt(data, parts$key, parts$iv, parts$sha256))
  }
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

# An encrypted-file object in the place of the key: a list, or JSON text
# (a key text is base64 and never starts with a brace).
is_file_object <- function(x) {
  (is.list(x) && !is.object(x)) || (is_string(x) && startsWith(trimws(x), "{"))
}

# The key, IV and hash of an encrypted-file object, after checking every
# fixed member.
read_encrypted_file <- function(file, call) {
  if (is_string(file) || is.raw(file)) {
    text <- canonical_json(check_text(file, "file", call))
    file <- jsonlite::fromJSON(text, simplifyVector = FALSE)
  }
  if (!is.list(file) || is.object(file)) {
    abort_argument("file", "an encrypted-file object (a list or its JSON text)", file, call)
  }
  key <- file[["key"]]
  bad <- function(member, what) {
    kq_abort(sprintf("`file$%s` must be %s.", member, what), "kq_seal_error_bad_message",
             call = call, member = member)
  }
  text_member <- function(x) is.character(x) && length(x) == 1L && !is.na(x)
  if (!identical(file[["v"]], "v2")) bad("v", "\"v2\"")
  if (!is.list(key) || is.object(key)) bad("key", "a JSON web key object")
  if (!identical(key[["kty"]], "oct")) bad("key$kty", "\"oct\"")
  if (!identical(key[["alg"]], "A256CTR")) bad("key$alg", "\"A256CTR\"")
  if (!identical(key[["ext"]], TRUE)) bad("key$ext", "true")
  ops <- key[["key_ops"]]
  if (!(is.list(ops) || is.character(ops)) ||
      !all(vapply(ops, text_member, logical(1))) ||
      !all(c("encrypt", "decrypt") %in% unlist(ops))) {
    bad("key$key_ops", "a list of operations holding \"encrypt\" and \"decrypt\"")
  }
  if (!text_member(unclass(key[["k"]]))) bad("key$k", "the key as a string")
  if (!text_member(file[["iv"]])) bad("iv", "a string")
  if (!is.list(file[["hashes"]]) || !text_member(file[["hashes"]][["sha256"]])) {
    bad("hashes$sha256", "a string")
  }
  list(key = unclass(key[["k"]]), iv = file[["iv"]], sha256 = file[["hashes"]][["sha256"]])
}
