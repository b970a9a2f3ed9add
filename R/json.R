#' Canonical JSON
#'
#' Matrix signs and hashes JSON in one exact byte form: object members
#' sorted by code point, no white space, only `"`, `\` and control
#' characters escaped, numbers only as integers within
#' \eqn{\pm(2^{53} - 1)}. `canonical_json()` writes a value in that form.
#'
#' `x` is either JSON text or an R value:
#'
#' * a single string (or a raw vector of its UTF-8 bytes, as an HTTP body
#'   comes) is read as JSON text, so `canonical_json('{"b":1,"a":2}')` sorts
#'   the members. To write a JSON string, put it in a list or write it
#'   quoted (`'"text"'`);
#' * any other R value is converted as jsonlite converts it with
#'   `auto_unbox = TRUE`: a named list is an object, an unnamed list an
#'   array, `NULL` is `null`, a vector of length one a scalar and any other
#'   vector (or one wrapped in [I()]) an array. Whole doubles are written as
#'   integers (`1e5` as `100000`). A string of class `"json"` (as jsonlite
#'   and this package return) inside the value is taken as JSON text, so
#'   signed objects can be put inside larger ones. A secret text
#'   ([kq_secret()], as the attachment key) is written as its string: the
#'   JSON is meant to travel inside encrypted content.
#'
#' Refused, where jsonlite would pick one of several readings or write text
#' that is not canonical: `NA`, `NaN` and infinite numbers, numbers with a
#' fraction or beyond \eqn{\pm(2^{53} - 1)}, raw vectors inside a value
#' (write base64 text), factors, data frames, dates and other classed
#' objects, named vectors (use a named list), matrices, lists whose names
#' are partly missing or empty, complex numbers, functions and environments.
#' Other attributes are ignored, as jsonlite ignores them. JSON text is
#' refused when it is not JSON or not UTF-8, has an unpaired surrogate
#' escape, an object with two members of the same name, a number that is
#' not an integer or out of range, or nests deeper than 128 levels.
#'
#' @param x JSON text (a single string or a raw vector) or an R value.
#' @return The canonical text, a single string.
#' @section Errors:
#' `kq_seal_error_json` when `x` has no canonical form (its
#' `native_message` says why); `kq_seal_error_argument` for `NA` text or
#' text that is not UTF-8. See [kq_seal_errors].
#' @examples
#' canonical_json('{ "b": 1, "a": [true, null, 5E3] }')
#' canonical_json(list(user_id = "@bot:example.org", algorithms = I("m.megolm.v1.aes-sha2"),
#'                     count = 3, nested = list(z = 1L, "\u00e9" = "caf\u00e9")))
#' tryCatch(canonical_json(list(a = 1.5)), kq_seal_error_json = function(e) e$native_message)
#' @export
canonical_json <- function(x) {
  x <- check_json(x)
  native_call(.Call(.kqc_canonical_json$address, x))
}

#' Signed JSON objects
#'
#' Matrix objects (device keys, one-time keys, cross-signing keys) carry
#' Ed25519 signatures under `signatures[[user_id]][["ed25519:<device_id>"]]`.
#' A signature covers the object's canonical JSON without its top-level
#' `signatures` and `unsigned` members, so other signatures and the
#' server's `unsigned` data can be added without breaking it.
#'
#' `sign_json()` signs `x` with the account's Ed25519 key and returns the
#' object as canonical JSON with the signature added (an earlier one by the
#' same user and device replaced; every other signature and `unsigned`
#' kept). `verify_json()` checks the signature of `user_id`/`device_id`
#' with `ed25519_key`, which the caller must have from a trusted source:
#' for a device's own self-signature, that is the `ed25519:<device_id>` key
#' of the object, trusted once the device is verified.
#'
#' @param account An account from [account_new()] or [unpickle()].
#' @param x A JSON object: JSON text or an R value, as [canonical_json()]
#'   reads it.
#' @param user_id,device_id The signer: a user id and a device id, single
#'   strings.
#' @param ed25519_key The signer's Ed25519 public key, unpadded base64.
#' @return `sign_json()`: the signed object as canonical JSON text, of class
#'   `"json"` so that it can be put inside another value given to
#'   [canonical_json()]. `verify_json()`: `TRUE` when the signature is there
#'   and verifies, `FALSE` when it is missing, malformed or does not verify.
#' @section Errors:
#' `kq_seal_error_json` when `x` is not a JSON object with a well-formed
#' `signatures` member; `kq_seal_error_key` for a malformed `ed25519_key`;
#' `kq_seal_error_argument` and `kq_seal_error_released` as for every
#' function. See [kq_seal_errors].
#' @examples
#' alice <- account_new()
#' keys <- account_identity_keys(alice)
#' signed <- sign_json(alice, list(key = keys$curve25519), "@alice:example.org", "ALICEDEV")
#' signed
#' verify_json(signed, "@alice:example.org", "ALICEDEV", keys$ed25519)
#' verify_json('{"key":"changed"}', "@alice:example.org", "ALICEDEV", keys$ed25519)
#' @export
sign_json <- function(account, x, user_id, device_id) {
  handle <- check_object(account, "kq_account")
  x <- check_json(x)
  user_id <- check_text(user_id)
  device_id <- check_text(device_id)
  parts <- native_call(.Call(.kqc_json_signed_text$address, x))
  signature <- native_call(.Call(.kqs_account_sign, handle, parts$signed))
  signed <- native_call(.Call(.kqc_json_add_signature$address, parts$object, user_id, device_id,
                            signature))
  structure(signed, class = "json")
}

#' @rdname sign_json
#' @export
verify_json <- function(x, user_id, device_id, ed25519_key) {
  x <- check_json(x)
  user_id <- check_text(user_id)
  device_id <- check_text(device_id)
  ed25519_key <- check_text(ed25519_key)
  native_call(.Call(.kqc_verify_json$address, x, user_id, device_id, ed25519_key))
}

# JSON input: text (a string, or a raw vector of its bytes) is checked as
# text; any other value goes to the native conversion as it is.
check_json <- function(x, arg = deparse(substitute(x)), call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  force(arg)
  if (is.raw(x) && is.null(attributes(x))) return(check_text(x, arg, call))
  text_form <- is.null(oldClass(x)) || identical(oldClass(x), "json")
  if (is.character(x) && length(x) == 1L && text_form) {
    return(check_text(as.vector(x), arg, call))
  }
  x
}
