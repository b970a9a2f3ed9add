# Reading and checking received Olm to-device contents: finding this
# device's message, the session it belongs to, and the checks on the
# decrypted payload that tie it to its sender and to this device.

bad_olm_content <- function(message, call) {
  kq_abort(paste0(message, "."), "kq_seal_error_bad_message", call = call)
}

# This device's message of an Olm content: list(type =, body =), the body
# padded as the routines read it.
olm_content_message <- function(event, own_curve25519, call) {
  if (!identical(event$algorithm, "m.olm.v1.curve25519-aes-sha2")) {
    bad_olm_content("the content is not an Olm content (algorithm m.olm.v1.curve25519-aes-sha2)",
                    call)
  }
  if (!is_string(event$sender_key) || !is_object(event$ciphertext)) {
    bad_olm_content("the content lacks its sender_key or ciphertext", call)
  }
  names <- unpadded(names(event$ciphertext))
  message <- event$ciphertext[[match(unpadded(own_curve25519), names)]]
  if (is.null(message)) bad_olm_content("the content holds no message for this device", call)
  type <- message$type
  if (!(identical(type, 0L) || identical(type, 1L)) || !is_string(message$body)) {
    bad_olm_content("this device's message lacks an integer type 0 or 1 or a body text", call)
  }
  list(type = type, body = padded(message$body))
}

# Decrypts `message` with the session it belongs to: a pre-key message goes
# to the session it created, when that is one of `sessions`, else starts a
# new one; a normal message is tried on every session that may hold it.
open_olm_message <- function(account, sessions, sender_key, message, own, call) {
  if (message$type == 0L) {
    info <- native_call(.Call(.kqc_olm_message_info$address, 0L, message$body), call = call)
    if (!same_key(info$identity_key, sender_key)) {
      kq_abort("the pre-key message's identity key is not the content's sender_key.",
               "kq_seal_error_authentication", call = call, check = "sender_key")
    }
    for (session in sessions) {
      keys <- .Call(.kqc_olm_session_keys$address, session$handle)
      if (keys$identity_key == info$identity_key && keys$base_key == info$base_key &&
          keys$one_time_key == info$one_time_key) {
        plaintext <- native_call(.Call(.kqs_olm_decrypt, session$handle, 0L, message$body),
                                 call = call)
        return(list(plaintext = plaintext, session = session, new_session = FALSE))
      }
    }
    created <- native_call(.Call(.kqs_olm_create_inbound, account$handle, padded(sender_key),
                                 message$body), call = call)
    return(list(plaintext = created$plaintext,
                session = new_object(created$session, "kq_olm_session"), new_session = TRUE))
  }
  # A message that cannot be read is refused as such, not tried on sessions.
  native_call(.Call(.kqc_olm_message_info$address, 1L, message$body), call = call)
  for (session in sessions) {
    keys <- .Call(.kqc_olm_session_keys$address, session$handle)
    # A session this device started names this device as its initiator.
    if (!same_key(keys$identity_key, sender_key) &&
        !same_key(keys$identity_key, own$curve25519)) next
    # Only a failed authentication means "not this session".
    plaintext <- tryCatch(.Call(.kqs_olm_decrypt, session$handle, 1L, message$body),
                          error = function(e) {
                            if (identical(conditionMessage(e), "olm decrypt failed")) return(NULL)
                            abort_native(e, call)
                          })
    if (!is.null(plaintext)) {
      return(list(plaintext = plaintext, session = session, new_session = FALSE))
    }
  }
  kq_abort("no session with the sender decrypts this message.",
           "kq_seal_error_authentication", call = call)
}

# Checks every member of a decrypted payload; returns the sending device's
# id from its device keys, or NULL when the payload carries none.
check_olm_payload <- function(payload, payload_text, sender_key, sender, recipient,
                              own_ed25519, sender_ed25519, call) {
  refuse <- function(check, what) {
    kq_abort(paste0("the payload was refused: ", what, "."), "kq_seal_error_authentication",
             call = call, check = check)
  }
  if (!is_string(payload$type)) refuse("type", "its type is not a string")
  if (!is_object(payload$content)) refuse("content", "its content is not an object")
  if (!identical(payload$sender, sender)) refuse("sender", "it names another sender")
  if (!identical(payload$recipient, recipient)) refuse("recipient", "it names another recipient")
  if (!is_object(payload$recipient_keys) || !same_key(payload$recipient_keys$ed25519, own_ed25519)) {
    refuse("recipient_keys", "its recipient_keys are not this device's Ed25519 key")
  }
  claimed <- if (is_object(payload$keys)) payload$keys$ed25519
  if (!is_string(claimed)) refuse("keys", "its keys lack the sender's Ed25519 key")
  if (!is.null(sender_ed25519) && !same_key(claimed, sender_ed25519)) {
    refuse("keys", "its keys name another Ed25519 key than the sending device's")
  }
  if (is.null(payload$sender_device_keys)) {
    if (is.null(sender_ed25519)) {
      refuse("keys", paste("the sender's Ed25519 key cannot be checked: the payload carries",
                           "no sender_device_keys and no sender_ed25519 was given"))
    }
    return(NULL)
  }
  keys <- payload$sender_device_keys
  device <- if (is_object(keys)) keys$device_id
  if (!is_string(device)) refuse("sender_device_keys", "its sender_device_keys lack a device_id")
  if (!identical(keys$user_id, sender)) {
    refuse("sender_device_keys", "its sender_device_keys belong to another user")
  }
  if (!is_object(keys$keys) || !same_key(keys$keys[[paste0("curve25519:", device)]], sender_key)) {
    refuse("sender_device_keys", "its sender_device_keys name another Curve25519 key")
  }
  device_ed25519 <- keys$keys[[paste0("ed25519:", device)]]
  if (!same_key(device_ed25519, claimed)) {
    refuse("sender_device_keys", "its sender_device_keys name another Ed25519 key")
  }
  # The member's own text, read natively; a payload the canonical reader
  # refuses elsewhere (a fractional number in its content, say) gives the
  # member as jsonlite writes it back, which keeps every value of a device
  # keys object.
  text <- tryCatch(.Call(.kqc_json_member$address, payload_text, "sender_device_keys"),
                   error = function(e) {
                     as.character(jsonlite::toJSON(keys, auto_unbox = TRUE, digits = NA))
                   })
  valid <- tryCatch(
    .Call(.kqc_verify_json$address, text, sender, device,
          padded(claimed)),
    error = function(e) FALSE)
  if (!isTRUE(valid)) refuse("sender_device_keys", "its sender_device_keys signature is not valid")
  device
}
