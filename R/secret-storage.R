#' Secret storage
#'
#' Matrix secret storage (`m.secret_storage.v1.aes-hmac-sha2`) keeps a
#' user's secrets, such as the key backup's decryption key
#' (`m.megolm_backup.v1`) and the cross-signing keys, encrypted in their
#' account data. A storage key opens them. It is described by the account
#' data event `m.secret_storage.key.<key id>`, whose content is the key
#' description.
#'
#' `secret_storage_key()` derives the storage key from the user's recovery
#' key (the text of twelve groups of four characters starting with `Es`) or
#' from their passphrase through the description's PBKDF2 parameters, and
#' checks it against the description's `iv` and `mac`: a wrong key or
#' passphrase is refused here, not later. A description without `iv` and
#' `mac` cannot check a key. A description asking for more than
#' `max_rounds` PBKDF2 rounds is refused before any work.
#'
#' `secret_storage_key_new()` makes a new random storage key; its
#' `description` element is the key description to store (with the check
#' values, and no passphrase), and `format()` gives its recovery key text
#' to show to the user once.
#'
#' `secret_storage_decrypt()` decrypts the secret stored under the account
#' data type `name`; the name is bound into the encryption, so a secret
#' copied under another type does not decrypt. `secret_storage_encrypt()`
#' encrypts a secret for storage under `name`.
#'
#' Keys live in native memory, wiped when the object is freed, and print
#' without their value. `format()` gives the recovery key text as a
#' [kq_secret()] (for showing to its owner); decrypted secrets are
#' [kq_secret()] values too.
#'
#' @param key_description The key description: the content of
#'   `m.secret_storage.key.<key id>`, as a list or JSON text.
#' @param recovery_key The recovery key text (spaces allowed), or `NULL`.
#' @param passphrase The passphrase, or `NULL`. Give one of the two.
#' @param max_rounds The most PBKDF2 rounds a description may ask for.
#' @param name For `secret_storage_key_new()`, a display name for the key
#'   (or `NULL`); for the others, the secret's name: the account data type
#'   it is stored under, such as `"m.megolm_backup.v1"`.
#' @param key A storage key from `secret_storage_key()` or
#'   `secret_storage_key_new()`.
#' @param x A storage key.
#' @param encrypted The account data content of the secret (a list or JSON
#'   text with `encrypted`, one entry per storage key; the entry this key
#'   opens is used), or one entry (`iv`, `ciphertext`, `mac`).
#' @param secret The secret, text.
#' @param key_id The id of the storage key, or `NULL`.
#' @param ... Reserved; must be empty.
#' @return `secret_storage_key()`, `secret_storage_key_new()`: a storage
#'   key (with `description` for a new one). `format()`: its recovery key
#'   text, a [kq_secret()]. `secret_storage_decrypt()`: the secret, a
#'   [kq_secret()] string. `secret_storage_encrypt()`: the entry, a list of
#'   `iv`, `ciphertext` and `mac`; with `key_id`, the whole account data
#'   content `list(encrypted = list(<key_id> = <entry>))`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type, length or
#' shape (a description of another algorithm, both or neither of
#' `recovery_key` and `passphrase`); `kq_seal_error_passphrase` for a
#' passphrase that does not give the described key; `kq_seal_error_key` for
#' a recovery key that is malformed or not the described key;
#' `kq_seal_error_bad_message` for a description or secret whose members are
#' malformed, or one asking for more rounds than `max_rounds`;
#' `kq_seal_error_authentication` for a secret this key does not open (a
#' wrong key, another name, altered data); `kq_seal_error_released` for a
#' key restored from a saved workspace. See [kq_seal_errors].
#' @examples
#' storage <- secret_storage_key_new(name = "Recovery key")
#' storage$description$algorithm
#' storage
#'
#' backup <- backup_key_new()
#' stored <- secret_storage_encrypt(format(backup, form = "base64"), storage,
#'                                  "m.megolm_backup.v1", key_id = "KEY1")
#'
#' # On another device: the user types their recovery key.
#' opened <- secret_storage_key(storage$description, recovery_key = format(storage))
#' secret <- secret_storage_decrypt(stored, opened, "m.megolm_backup.v1")
#' secret
#' backup_key(secret, form = "base64")$public_key == backup$public_key
#' try(secret_storage_decrypt(stored, opened, "m.cross_signing.master"))
#' @name secret_storage
NULL

secret_storage_algorithm <- "m.secret_storage.v1.aes-hmac-sha2"

#' @rdname secret_storage
#' @export
secret_storage_key <- function(key_description, recovery_key = NULL, passphrase = NULL, ...,
                               max_rounds = 10000000) {
  call <- current_call()
  check_dots_empty(..., call = call)
  description <- storage_description(key_description, call)
  max_rounds <- check_rounds(max_rounds, call = call)
  if (is.null(recovery_key) == is.null(passphrase)) {
    abort_argument("recovery_key", "given, or else `passphrase` (one of the two)", call = call)
  }
  check <- description_check(description)
  handle <- if (!is.null(recovery_key)) {
    recovery_key <- check_text(unsecret(recovery_key), "recovery_key", call)
    native_call(.Call(.kqc_storage_key_from_text$address, recovery_key, check$iv, check$mac),
                call = call)
  } else {
    passphrase <- check_text(unsecret(passphrase), "passphrase", call)
    params <- description_passphrase(description, call)
    native_call(.Call(.kqc_storage_key_from_passphrase$address, passphrase, params$salt,
                      params$iterations, params$bits, max_rounds, check$iv, check$mac),
                call = call, explain = explain_rounds("max_rounds"))
  }
  new_storage_key(handle, description)
}

#' @rdname secret_storage
#' @export
secret_storage_key_new <- function(name = NULL) {
  if (!is.null(name)) name <- check_text(name)
  handle <- native_call(.Call(.kqc_storage_key_new$address))
  check <- .Call(.kqc_storage_key_check$address, handle)
  description <- c(list(algorithm = secret_storage_algorithm), if (!is.null(name)) list(name = name),
                   list(iv = check$iv, mac = check$mac))
  new_storage_key(handle, description)
}

new_storage_key <- function(handle, description) {
  object <- new_object(handle, "kq_secret_storage_key")
  object$description <- description
  object
}

#' @rdname secret_storage
#' @export
format.kq_secret_storage_key <- function(x, ...) {
  handle <- check_object(x, "kq_secret_storage_key", "x")
  kq_secret(native_call(.Call(.kqc_storage_key_text$address, handle)))
}

#' @export
print.kq_secret_storage_key <- function(x, ...) print_key_object(x)

#' @export
format_fields.kq_secret_storage_key <- function(x) {
  d <- x$description
  field_lines(list(name = if (is_string(d$name)) d$name else "(unnamed)",
                   checked = is_string(d$iv) && is_string(d$mac),
                   `recovery key` = "<secret: format() shows it>"))
}

#' @rdname secret_storage
#' @export
secret_storage_encrypt <- function(secret, key, name, ..., key_id = NULL) {
  call <- current_call()
  check_dots_empty(..., call = call)
  if (missing(secret)) abort_argument("secret", "supplied", call = call)
  secret <- check_text(unsecret(secret), "secret", call)
  handle <- check_object(key, "kq_secret_storage_key", call = call)
  name <- check_text(name, call = call)
  if (!is.null(key_id)) key_id <- check_text(key_id, call = call)
  entry <- native_call(.Call(.kqc_storage_encrypt$address, handle, name, secret), call = call)
  if (is.null(key_id)) return(entry)
  list(encrypted = stats::setNames(list(entry), key_id))
}

#' @rdname secret_storage
#' @export
secret_storage_decrypt <- function(encrypted, key, name) {
  call <- current_call()
  content <- event_content_list(encrypted, "encrypted", call)
  handle <- check_object(key, "kq_secret_storage_key", call = call)
  name <- check_text(name, call = call)
  entries <- if (is_object(content) && is_object(content[["encrypted"]])) {
    unname(content[["encrypted"]])
  } else {
    list(content)
  }
  is_entry <- function(e) is.list(e) && all(vapply(e[c("iv", "ciphertext", "mac")], is_string, NA))
  if (!length(entries) || !all(vapply(entries, is_entry, NA))) {
    abort_argument("encrypted", "a secret's content with `encrypted`, or one entry of it",
                   call = call)
  }
  # The entry of this key is the one whose MAC verifies; the others were
  # made for other keys.
  failure <- NULL
  for (e in entries) {
    secret <- tryCatch(
      native_call(.Call(.kqc_storage_decrypt$address, handle, name, e$iv, e$ciphertext, e$mac),
                  call = call),
      kq_seal_error = function(err) {
        failure <<- err
        NULL
      })
    if (!is.null(secret)) return(kq_secret(secret))
  }
  stop(failure)
}

# The description as a list, of the one algorithm.
storage_description <- function(x, call) {
  description <- event_content_list(x, "key_description", call)
  if (!is_object(description) ||
      !identical(description[["algorithm"]], secret_storage_algorithm)) {
    abort_argument("key_description",
                   sprintf("a key description of algorithm %s", secret_storage_algorithm),
                   call = call)
  }
  description
}

# The check values, both or neither (a description with only one of them
# cannot check a key).
description_check <- function(d) {
  if (is_string(d[["iv"]]) && is_string(d[["mac"]])) {
    list(iv = d[["iv"]], mac = d[["mac"]])
  } else {
    list(iv = "", mac = "")
  }
}

description_passphrase <- function(d, call) {
  p <- d[["passphrase"]]
  whole <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v) && v >= 0 && v == trunc(v)
  bits <- if (is.list(p) && !is.null(p[["bits"]])) p[["bits"]] else 256
  if (!is.list(p) || !identical(p[["algorithm"]], "m.pbkdf2") || !is_string(p[["salt"]]) ||
      !whole(p[["iterations"]]) || !whole(bits)) {
    kq_abort(paste("the key description has no passphrase of algorithm m.pbkdf2 with a salt",
                   "and iterations: open it with its recovery key."),
             "kq_seal_error_bad_message", call = call)
  }
  list(salt = enc2utf8(p[["salt"]]), iterations = as.double(p[["iterations"]]),
       bits = as.double(bits))
}
