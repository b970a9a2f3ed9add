#' Encrypted room events (Megolm)
#'
#' `megolm_encrypt_event()` encrypts a room event for the room's outbound
#' session and returns the content of the `m.room.encrypted` event to send.
#' The encrypted payload holds the event's `type`, `content` and `room_id`;
#' a relation (`m.relates_to`) in `content` is moved to the cleartext
#' content, where the server reads it. `megolm_decrypt_event()` decrypts
#' such a content received in a room: it refuses a payload written for
#' another room, and gives the content the cleartext relation (or none) in
#' place of any relation inside the payload.
#'
#' `room_key_content()` builds the `m.room_key` content that shares an
#' outbound session's key with the room's devices (to send encrypted with
#' [olm_encrypt_event()]); a receiver passes it to [megolm_inbound_new()].
#'
#' @param session For `megolm_encrypt_event()`, an outbound group session;
#'   for `megolm_decrypt_event()`, the inbound group session of the event's
#'   `session_id`.
#' @param outbound An outbound group session.
#' @param room_id The room id, text.
#' @param type The event type, text (e.g. `"m.room.message"`).
#' @param content For `megolm_encrypt_event()`, the event content; for
#'   `megolm_decrypt_event()`, the `m.room.encrypted` content. Either a named
#'   list (converted as jsonlite converts with `auto_unbox = TRUE`) or JSON
#'   text of an object.
#' @param account Optional: the sending account, whose Curve25519 key is
#'   sent as `sender_key` (a deprecated member older clients still expect).
#' @param device_id Optional: the sending device id, sent as `device_id`
#'   (deprecated likewise).
#' @param as `"list"` to return the decrypted content as a list, `"json"` to
#'   return its JSON text (faster; nothing is parsed in R).
#' @param shared_history `TRUE` when the room's history is visible to users
#'   invited later, so that the key may be shared with them.
#' @return `megolm_encrypt_event()`: the `m.room.encrypted` content, a list
#'   with `algorithm`, `ciphertext`, `session_id`, and `sender_key`,
#'   `device_id` and `m.relates_to` when there are such. 
#'   `megolm_decrypt_event()`: a list with `type`, `content`,
#'   `message_index` and `session_id`. `room_key_content()`: the
#'   `m.room_key` content, a list with `algorithm`, `room_id`,
#'   `session_id`, `session_key` (secret: it prints masked, see
#'   [kq_secret()]) and `shared_history`.
#' @section Errors:
#' `kq_seal_error_argument` for an argument of the wrong type or length,
#' and for a session that is not the one of the event's `session_id`;
#' `kq_seal_error_released` for a session restored from a saved workspace.
#' `megolm_decrypt_event()` raises `kq_seal_error_bad_message` for a content
#' that is not a Megolm content or whose message or payload cannot be read,
#' `kq_seal_error_unknown_index` for a message older than the session's first
#' known index, and `kq_seal_error_authentication` for a message whose MAC or
#' signature does not verify and for a payload (or a session received) for
#' another room. See [kq_seal_errors].
#' @examples
#' room <- megolm_outbound_new()
#' key_share <- room_key_content(room, "!room:example.org")
#' key_share
#' reader <- megolm_inbound_new(key_share)
#'
#' sent <- megolm_encrypt_event(room, "!room:example.org", "m.room.message",
#'                              list(msgtype = "m.text", body = "Hello, room"))
#' names(sent)
#' received <- megolm_decrypt_event(reader, sent, "!room:example.org")
#' received$content$body
#' @export
megolm_encrypt_event <- function(session, room_id, type, content, account = NULL,
                                 device_id = NULL) {
  handle <- check_object(session, "kq_megolm_outbound")
  room_id <- check_text(room_id)
  type <- check_text(type)
  text <- json_object_text(content, "content")
  sender_key <- if (!is.null(account)) {
    check_object(account, "kq_account")
    account_identity_keys(account)$curve25519
  }
  if (!is.null(device_id)) device_id <- check_text(device_id)

  relation <- NULL
  if (grepl("\"m.relates_to\"", text, fixed = TRUE)) {
    parsed <- parse_object(text)
    relation <- parsed[["m.relates_to"]]
    if (!is.null(relation) || "m.relates_to" %in% names(parsed)) {
      parsed[["m.relates_to"]] <- NULL
      text <- json_object_text(parsed, "content")
    }
  }
  payload <- jsonlite::toJSON(list(type = type, content = verbatim(text), room_id = room_id),
                              auto_unbox = TRUE, json_verbatim = TRUE)
  ciphertext <- native_call(.Call(.kqs_megolm_encrypt, handle, charToRaw(payload)))
  result <- list(algorithm = "m.megolm.v1.aes-sha2", ciphertext = ciphertext,
                 session_id = .Call(.kqs_megolm_outbound_info, handle)$session_id)
  result$sender_key <- sender_key
  result$device_id <- device_id
  result[["m.relates_to"]] <- relation
  result
}

#' @rdname megolm_encrypt_event
#' @export
megolm_decrypt_event <- function(session, content, room_id, as = "list") {
  # The common case in one native call and no condition handler: a live
  # session of the right class and room, content and room id as plain UTF-8
  # strings, an event that decrypts; the routine checks the session itself.
  # Anything else (a failure included) gets NULL and takes the checked path
  # below, which finds and explains it.
  if (!missing(session) && !missing(content) && !missing(room_id)) {
    json <- identical(as, "json")
    if (json || identical(as, "list")) {
      # .subset2(): `$` on the symbol object looks for a method first, which
      # costs more than every check above.
      result <- .Call(.subset2(.kqc_megolm_event_try_decrypt, "address"), session, content,
                      room_id)
      if (!is.null(result)) {
        if (!json) result$content <- parse_object(result$content)
        return(result)
      }
    }
  }
  handle <- check_object(session, "kq_megolm_inbound", "session")
  # Contents usually come as text from a sync; the general check (lists,
  # raw vectors, other encodings) is for the rest.
  text <- if (!missing(content) && is_utf8_scalar(content)) content else
    json_object_text(content, "content", check_json = FALSE)
  if (missing(room_id) || !is_utf8_scalar(room_id)) room_id <- check_text(room_id)
  if (!(identical(as, "list") || identical(as, "json"))) check_choice(as, c("list", "json"))
  if (!is.null(session$room_id) && !identical(session$room_id, room_id)) {
    kq_abort(sprintf("the session was shared for room %s, not for %s.", session$room_id,
                     room_id), "kq_seal_error_authentication", call = current_call())
  }
  result <- native_call(.Call(.kqc_megolm_decrypt_event$address, handle, text, room_id),
                        explain = function(class, native) explain_event_failure(native, handle))
  if (as == "list") result$content <- parse_object(result$content)
  if (result$message_index <= .Machine$integer.max) {
    result$message_index <- as.integer(result$message_index)
  }
  result
}

# The precise class and message of a failed event decryption.
explain_event_failure <- function(native, handle) {
  info <- .Call(.kqs_megolm_inbound_info, handle)
  switch(native,
    "megolm event is for another session" = list(
      class = "kq_seal_error_argument", arg = "session",
      message = sprintf("`session` (%s) is not the session of the event's session_id",
                        info$session_id)),
    "megolm event is older than the session's first known index" = list(
      class = "kq_seal_error_unknown_index", first_known_index = info$first_known_index,
      message = sprintf(paste("the event is older than the session's first known index %s;",
                              "a key shared earlier can decrypt it"), info$first_known_index)),
    "megolm event payload is for another room" = list(
      class = "kq_seal_error_authentication",
      message = "the event was encrypted for another room"),
    NULL)
}

#' @rdname megolm_encrypt_event
#' @export
room_key_content <- function(outbound, room_id, shared_history = FALSE) {
  handle <- check_object(outbound, "kq_megolm_outbound")
  room_id <- check_text(room_id)
  if (!is.logical(shared_history) || length(shared_history) != 1L || is.na(shared_history)) {
    abort_argument("shared_history", "TRUE or FALSE", shared_history, current_call())
  }
  info <- native_call(.Call(.kqs_megolm_outbound_info, handle))
  list(algorithm = "m.megolm.v1.aes-sha2", room_id = room_id, session_id = info$session_id,
       session_key = kq_secret(info$session_key), shared_history = shared_history)
}

# The session of an m.room_key content: made from its signed session key,
# which must be the key of the session_id it names.
megolm_inbound_from_room_key <- function(content, call) {
  key <- event_content_list(content, "session_key", call)
  valid <- is_object(key) && identical(key$algorithm, "m.megolm.v1.aes-sha2") &&
    is_string(key$room_id) && is_string(key$session_id) && is_string(key$session_key)
  if (!valid) {
    abort_argument("session_key", "a session key or an m.room_key content", call = call)
  }
  handle <- native_call(.Call(.kqs_megolm_inbound_new, key$session_key), call = call)
  if (!same_key(.Call(.kqs_megolm_inbound_info, handle)$session_id, key$session_id)) {
    kq_abort("the room key's session_key is not the key of its session_id.",
             "kq_seal_error_key", call = call)
  }
  object <- new_object(handle, "kq_megolm_inbound")
  object$room_id <- key$room_id
  object
}
