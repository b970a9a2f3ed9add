#' Encrypted to-device events (Olm)
#'
#' `olm_encrypt_event()` encrypts a to-device event (such as an
#' `m.room_key`, see [room_key_content()]) for one device over an Olm
#' session and returns the `m.room.encrypted` content to send. The payload
#' names the sender and the recipient and their Ed25519 keys, so that the
#' receiver can check who it is from and for.
#'
#' `olm_decrypt_event()` decrypts such a content received from `sender`.
#' A pre-key message (type 0) that was made for one of `sessions` (same
#' base key and identity key) is decrypted by that session; only a pre-key
#' message made for none of them starts a new inbound session, which is then
#' returned with `new_session = TRUE` for the caller to keep (its one-time
#' key is then used up: publish new ones). A normal message (type 1) is
#' decrypted by whichever of `sessions` can. The payload is then checked:
#' its `sender`, `recipient` and `recipient_keys` must name the event's
#' sender and this device, and its `keys` the sending device's Ed25519 key,
#' which is checked against `sender_ed25519` (from a device keys query) or,
#' when that is not given, against the sender's signed device keys sent in
#' the payload (`sender_device_keys`), whose signature, user, Curve25519 key
#' and Ed25519 key must all agree. An event that fails any check is refused.
#'
#' Olm bodies inside event contents are unpadded base64, as Matrix writes
#' it; both padded and unpadded bodies are read.
#'
#' @param session The Olm session with the recipient's device.
#' @param account The local account.
#' @param sender The sending user's id (for `olm_decrypt_event()`, the
#'   `sender` of the received to-device event).
#' @param recipient The receiving user's id (for `olm_decrypt_event()`, the
#'   local user's).
#' @param recipient_keys The recipient device's public keys: a list or
#'   named character vector with `curve25519` and `ed25519` (such as
#'   [account_identity_keys()] gives, or the keys of its device keys).
#' @param type The event type, text (e.g. `"m.room_key"`).
#' @param content The event content: a named list or JSON text of an
#'   object.
#' @param sender_device_keys Optional: the sending device's signed device
#'   keys object (list or JSON text), sent in the payload so the receiver
#'   can check the sender's keys without a key query.
#' @param sessions A list of the Olm sessions with the sender's devices
#'   (may be empty).
#' @param sender_ed25519 Optional: the sending device's Ed25519 key, as a
#'   device keys query gave it. When `NULL`, the payload must carry the
#'   sender's device keys.
#' @return `olm_encrypt_event()`: the `m.room.encrypted` content, a list
#'   with `algorithm`, `sender_key` and `ciphertext` (one entry, under the
#'   recipient's Curve25519 key). `olm_decrypt_event()`: a list with `type`,
#'   `content`, `session` (the session that decrypted it), `new_session`,
#'   `sender_key` (the sending device's Curve25519 key), `sender_ed25519`
#'   and `sender_device` (the device id from `sender_device_keys`, or
#'   `NULL`).
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length or an
#' object of another kind; `kq_seal_error_released` for an object restored
#' from a saved workspace; `kq_seal_error_bad_message` for a content that is
#' not an Olm content for this device or whose message or payload cannot be
#' read; `kq_seal_error_authentication` for a message no session (and no new
#' session) can decrypt, a pre-key message whose identity key is not the
#' content's `sender_key`, and a payload that fails a check (field `check`
#' names it). See [kq_seal_errors].
#' @examples
#' alice <- account_new()
#' bob <- account_new()
#' account_generate_one_time_keys(bob, 1)
#' bob_keys <- account_identity_keys(bob)
#' to_bob <- olm_outbound_new(alice, bob_keys$curve25519, account_one_time_keys(bob)[[1]])
#'
#' sent <- olm_encrypt_event(to_bob, alice, "@alice:example.org", "@bob:example.org",
#'                           bob_keys, "m.dummy", list())
#' names(sent$ciphertext)
#' received <- olm_decrypt_event(bob, list(), sent, "@alice:example.org",
#'                               "@bob:example.org",
#'                               sender_ed25519 = account_identity_keys(alice)$ed25519)
#' received$type
#' received$new_session
#' @export
olm_encrypt_event <- function(session, account, sender, recipient, recipient_keys, type,
                              content, sender_device_keys = NULL) {
  handle <- check_object(session, "kq_olm_session")
  check_object(account, "kq_account")
  sender <- check_text(sender)
  recipient <- check_text(recipient)
  recipient_keys <- check_device_public_keys(recipient_keys)
  type <- check_text(type)
  content <- json_object_text(content, "content")
  if (!is.null(sender_device_keys)) {
    sender_device_keys <- json_object_text(sender_device_keys, "sender_device_keys")
  }

  own <- account_identity_keys(account)
  payload <- list(type = type, content = verbatim(content), sender = sender,
                  recipient = recipient, recipient_keys = list(ed25519 = recipient_keys$ed25519),
                  keys = list(ed25519 = own$ed25519))
  if (!is.null(sender_device_keys)) payload$sender_device_keys <- verbatim(sender_device_keys)
  text <- jsonlite::toJSON(payload, auto_unbox = TRUE, json_verbatim = TRUE)
  message <- native_call(.Call(.kqs_olm_encrypt, handle, charToRaw(text)))
  message$body <- unpadded(message$body)
  list(algorithm = "m.olm.v1.curve25519-aes-sha2", sender_key = own$curve25519,
       ciphertext = structure(list(message), names = unpadded(recipient_keys$curve25519)))
}

#' @rdname olm_encrypt_event
#' @export
olm_decrypt_event <- function(account, sessions, content, sender, recipient,
                              sender_ed25519 = NULL) {
  check_object(account, "kq_account")
  sessions <- check_sessions(sessions)
  call <- current_call()
  event <- event_content_list(content, "content", call)
  sender <- check_text(sender)
  recipient <- check_text(recipient)
  if (!is.null(sender_ed25519)) sender_ed25519 <- check_text(sender_ed25519)

  own <- account_identity_keys(account)
  message <- olm_content_message(event, own$curve25519, call)
  opened <- open_olm_message(account, sessions, event$sender_key, message, own, call)
  payload_text <- rawToChar(opened$plaintext)
  payload <- if (validUTF8(payload_text)) parse_object(payload_text)
  if (is.null(payload)) bad_olm_content("the decrypted payload is not a JSON object", call)
  device <- check_olm_payload(payload, payload_text, event$sender_key, sender, recipient,
                              own$ed25519, sender_ed25519, call)
  list(type = payload$type, content = payload$content, session = opened$session,
       new_session = opened$new_session, sender_key = event$sender_key,
       sender_ed25519 = payload$keys$ed25519, sender_device = device)
}

# A device's curve25519 and ed25519 keys, as a list of two strings.
check_device_public_keys <- function(x, arg = deparse(substitute(x)),
                                     call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  keys <- if (is.list(x) || is.character(x)) as.list(x)[c("curve25519", "ed25519")]
  if (is.null(keys) || !all(vapply(keys, is_string, logical(1)))) {
    abort_argument(arg, "a list with the device's `curve25519` and `ed25519` keys", x, call)
  }
  keys
}

# A list of Olm sessions (a single session is taken as a list of one).
check_sessions <- function(x, arg = deparse(substitute(x)), call = user_call(sys.parent())) {
  if (missing(x)) abort_argument(arg, "supplied", call = call)
  if (inherits(x, "kq_olm_session")) x <- list(x)
  if (is.null(x)) x <- list()
  if (!is.list(x) || is.object(x)) abort_argument(arg, "a list of Olm sessions", x, call)
  for (session in x) check_object(session, "kq_olm_session", arg, call)
  x
}
