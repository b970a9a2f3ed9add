# Signed device keys and small transformations for the event tests.

# The device keys object of `account` as `user_id`/`device_id`, signed by
# the account: JSON text. `keys` replaces the account's own keys.
signed_device_keys <- function(account, user_id, device_id, keys = NULL) {
  own <- account_identity_keys(account)
  if (is.null(keys)) {
    keys <- setNames(list(own$curve25519, own$ed25519),
                     paste0(c("curve25519:", "ed25519:"), device_id))
  }
  keys <- keys[order(names(keys), method = "radix")]
  object <- list(algorithms = list("m.megolm.v1.aes-sha2", "m.olm.v1.curve25519-aes-sha2"),
                 device_id = device_id, keys = keys, user_id = user_id)
  # Members in code point order, ASCII only, no white space: canonical.
  canonical <- as.character(jsonlite::toJSON(object, auto_unbox = TRUE))
  object$signatures <- setNames(list(setNames(list(account_sign(account, canonical)),
                                               paste0("ed25519:", device_id))), user_id)
  as.character(jsonlite::toJSON(object, auto_unbox = TRUE))
}

unclass_all <- function(x) lapply(x, function(v) if (inherits(v, "kq_secret")) unclass(v) else v)

# A Megolm ciphertext with its last byte changed.
flip_last <- function(text) {
  bytes <- b64_decode(text)
  bytes[length(bytes)] <- xor(bytes[length(bytes)], as.raw(1))
  b64_encode(bytes)
}

padded <- function(x) {
  extra <- nchar(x) %% 4L
  if (extra == 0L) x else paste0(x, strrep("=", 4L - extra))
}
