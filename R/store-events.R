#' Encrypting and decrypting through a crypto store, atomically
#'
#' These functions load what they need from the store, do their work, and
#' save every object they changed in one transaction before they return, so
#' a process killed at any moment leaves the store as it was before the call
#' or after it, never in between:
#'
#' * `store_olm_decrypt_event()` decrypts a to-device event with the stored
#'   account and the sessions of the sender's device, as
#'   [olm_decrypt_event()] does, and saves the session that decrypted it
#'   (and, when a pre-key message started a new session, the account whose
#'   one-time key it used up). A message that fails any check changes
#'   nothing.
#' * `store_olm_encrypt_event()` encrypts with the most recently used
#'   session with the recipient's device, as [olm_encrypt_event()] does.
#' * `store_olm_outbound_new()` starts a session with a device (from its
#'   one-time or fallback key) and saves it as that device's most recent.
#' * `store_megolm_encrypt_event()` encrypts a room event with the room's
#'   stored outbound session, as [megolm_encrypt_event()] does.
#'
#' The encrypting functions save the advanced session *before* they return
#' the ciphertext: when saving fails, no ciphertext is handed out, and after
#' a restart the next message never reuses a message key or index that a
#' sent message used.
#'
#' @param store A crypto store ([crypto_store()]) holding the account.
#' @param content,sender,recipient,sender_ed25519 As for [olm_decrypt_event()].
#' @param recipient_keys,type,sender_device_keys As for [olm_encrypt_event()]
#'   (`content` is the event content there).
#' @param identity_key,one_time_key As for [olm_outbound_new()].
#' @param room_id,device_id As for [megolm_encrypt_event()].
#' @return As the functions they follow: `store_olm_decrypt_event()` the list
#'   of [olm_decrypt_event()]; the encrypting functions the
#'   `m.room.encrypted` content; `store_olm_outbound_new()` the new session.
#' @section Errors:
#' Those of the functions they follow; besides, `kq_seal_error_store` for a
#' database failure, and `kq_seal_error_store_missing` (a
#' `kq_seal_error_store`) when the store has no account, no session with the
#' recipient's device, or no outbound session for the room. See
#' [kq_seal_errors].
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE)
#' alice <- crypto_store(tempfile(fileext = ".sqlite"), pickle_key())
#' bob <- crypto_store(tempfile(fileext = ".sqlite"), pickle_key())
#' store_save_account(alice, account_new())
#' bob_account <- account_new()
#' account_generate_one_time_keys(bob_account, 1)
#' store_save_account(bob, bob_account)
#' bob_keys <- account_identity_keys(bob_account)
#' alice_keys <- account_identity_keys(store_load_account(alice))
#'
#' store_olm_outbound_new(alice, bob_keys$curve25519, account_one_time_keys(bob_account)[[1]])
#' sent <- store_olm_encrypt_event(alice, "@alice:example.org", "@bob:example.org", bob_keys,
#'                                 "m.dummy", list())
#' received <- store_olm_decrypt_event(bob, sent, "@alice:example.org", "@bob:example.org",
#'                                     sender_ed25519 = alice_keys$ed25519)
#' received$new_session
#' store_olm_sessions(bob)$peer_key == alice_keys$curve25519
#' store_close(alice)
#' store_close(bob)
#' @export
store_olm_decrypt_event <- function(store, content, sender, recipient, sender_ed25519 = NULL) {
  call <- current_call()
  check_store(store, call = call)
  event <- event_content_list(content, "content", call)
  if (!is_string(event$sender_key)) {
    bad_olm_content("the content lacks its sender_key or ciphertext", call)
  }
  peer_key <- unpadded(event$sender_key)
  in_transaction(store, {
    account <- stored_account(store, call)
    sessions <- read_olm_sessions(store, peer_key, call)
    result <- olm_decrypt_event(account, sessions, event, sender, recipient, sender_ed25519)
    write_olm_session(store, result$session, peer_key, call)
    if (result$new_session) write_account(store, account, FALSE, call)
    result
  }, call)
}

#' @rdname store_olm_decrypt_event
#' @export
store_olm_encrypt_event <- function(store, sender, recipient, recipient_keys, type, content,
                                    sender_device_keys = NULL) {
  call <- current_call()
  check_store(store, call = call)
  recipient_keys <- check_device_public_keys(recipient_keys, call = call)
  peer_key <- unpadded(recipient_keys$curve25519)
  in_transaction(store, {
    account <- stored_account(store, call)
    sessions <- read_olm_sessions(store, peer_key, call)
    if (!length(sessions)) {
      kq_abort(sprintf("the store has no Olm session with the device %s.", peer_key),
               c("kq_seal_error_store_missing", "kq_seal_error_store"), call = call)
    }
    sent <- olm_encrypt_event(sessions[[1]], account, sender, recipient, recipient_keys, type,
                              content, sender_device_keys)
    write_olm_session(store, sessions[[1]], peer_key, call)
    sent
  }, call)
}

#' @rdname store_olm_decrypt_event
#' @export
store_olm_outbound_new <- function(store, identity_key, one_time_key) {
  call <- current_call()
  check_store(store, call = call)
  identity_key <- check_text(identity_key, call = call)
  one_time_key <- check_text(one_time_key, call = call)
  in_transaction(store, {
    account <- stored_account(store, call)
    session <- olm_outbound_new(account, identity_key, one_time_key)
    write_olm_session(store, session, unpadded(identity_key), call)
    session
  }, call)
}

#' @rdname store_olm_decrypt_event
#' @export
store_megolm_encrypt_event <- function(store, room_id, type, content, device_id = NULL) {
  call <- current_call()
  check_store(store, call = call)
  room_id <- check_text(room_id, call = call)
  in_transaction(store, {
    session <- read_outbound(store, room_id, call)
    if (is.null(session)) {
      kq_abort(sprintf("the store has no outbound group session for room %s.", room_id),
               c("kq_seal_error_store_missing", "kq_seal_error_store"), call = call)
    }
    sent <- megolm_encrypt_event(session, room_id, type, content, device_id = device_id)
    write_outbound(store, session, room_id, call, checked = TRUE)
    sent
  }, call)
}

stored_account <- function(store, call) {
  account <- read_account(store, call)
  if (is.null(account)) {
    kq_abort("the store holds no account: save one with store_save_account().",
             c("kq_seal_error_store_missing", "kq_seal_error_store"), call = call)
  }
  account
}
