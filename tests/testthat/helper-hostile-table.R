# The package's routines, one row each: the single R-side list of them. A
# row gives the registration name, the arguments (name and kind, in the
# order R passes them; their number is the registered arity), the order in
# which the routine reads them, the messages its later checks may raise once
# every argument has passed, and the shape of a successful result. `quick`
# marks routines whose successful calls take microseconds. The library a row
# belongs to follows from its name (`.kqc_` routines are in kq.seal.client).
# test-routine-table.R checks the rows against what each library registers;
# the random-argument test, the scenario, the frame tests and tools/fuzz-r.R
# take their lists from here. New routines are appended as new rows.

routine_row <- function(symbol, args = character(), read = names(args), content = character(),
                        result, after = NULL, quick = FALSE) {
  list(symbol = symbol, name = sub("^\\.(sas__|attachment__)?", "", symbol),
       dll = if (startsWith(symbol, ".kqc_")) "kq.seal.client" else "kq.seal", args = args,
       read = read, content = content, result = result, after = after, quick = quick)
}

# Result shapes.
is_handle_result <- function(x) {
  typeof(x) == "externalptr" && identical(names(attributes(x)), "@")
}
is_text_result <- function(chars = NULL) function(x) {
  is.character(x) && length(x) == 1L && !is.na(x) && Encoding(x) %in% c("UTF-8", "unknown") &&
    (is.null(chars) || nchar(x) %in% chars)
}
is_raw_result <- function(size = NULL) function(x) is.raw(x) && (is.null(size) || length(x) == size)
is_flag_result <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)
is_index_result <- function(x) {
  (is.integer(x) || is.double(x)) && length(x) == 1L && !is.na(x) && x >= 0
}
is_null_result <- function(x) is.null(x)
is_list_result <- function(...) {
  checks <- list(...)
  function(x) {
    is.list(x) && identical(names(x), names(checks)) &&
      all(vapply(names(checks), function(n) checks[[n]](x[[n]]), logical(1)))
  }
}
is_key_map_result <- function(x) {
  is.list(x) && length(names(x)) == length(x) && all(nchar(names(x)) == 11L) &&
    all(vapply(x, function(v) is_text_result(43L)(v), logical(1)))
}

pickle_row <- function(symbol, handle, quick = FALSE) {
  routine_row(symbol, c(setNames(handle, handle_arg_name[[handle]]), key = "pickle_key"),
              result = is_text_result(), quick = quick)
}
unpickle_row <- function(symbol, message) {
  routine_row(symbol, c(blob = "text", key = "pickle_key"), content = message,
              result = is_handle_result)
}
handle_arg_name <- c(account = "account", olm_session = "session",
                     group_session = "group_session", inbound_session = "inbound_session")

curve_key_message <- "invalid curve25519 base64 key"
sas_agreement_message <- "SAS shared secret is not established"
# What a routine that reads JSON (text or an R value) may refuse it with.
json_messages <- c(
  "not valid JSON", "not valid UTF-8", "a string holds an unpaired UTF-16 surrogate",
  "an object has two members of the same name", "a number is not an integer",
  "an integer is outside -(2^53 - 1) to 2^53 - 1",
  "arrays and objects nest deeper than 128 levels", "the text is 4 GiB or larger",
  "the R value holds a json-classed value that is not a single string",
  paste("the R value holds a factor, data frame or other classed object:",
        "convert it to a list or a plain vector first"),
  "the R value holds a matrix or array",
  "the R value holds a raw vector: write bytes as base64 text",
  "the R value holds a value of a type with no JSON form",
  "the R value holds a list whose names are missing or empty",
  "the R value holds a named vector: use a named list for an object",
  "the R value holds NA, which has no JSON form",
  "the R value holds NaN or an infinite number, which have no JSON form",
  "the R value holds a string in 'bytes' encoding, which is not text")
json_object_messages <- c(json_messages, "the value is not a JSON object")

rounds_message <- "rounds must be 1 to 2^32 - 1"
recovery_key_messages <- c(
  "recovery key has a character outside the base58 alphabet",
  "recovery key does not decode to 35 bytes", "recovery key prefix is not 8B 01",
  "recovery key parity check failed")
# A keyring and the sessions that could not be read.
is_recovered_result <- is_list_result(
  keyring = is_handle_result,
  failures = is_list_result(room_id = is.character, session_id = is.character,
                            message = is.character))

hostile_routines <- list(
  routine_row(".attachment__kqs_attachment_decrypt",
              c(data = "raw", key = "text", iv = "text", sha256 = "text"),
              read = c("key", "iv", "sha256", "data"),
              content = c("invalid attachment key encoding", "invalid attachment IV encoding",
                          "invalid attachment hash encoding", "attachment integrity check failed",
                          "invalid attachment key or IV", "attachment counter exhausted"),
              result = is_raw_result()),
  routine_row(".attachment__kqs_attachment_encrypt", c(data = "raw"),
              content = c("attachment randomness unavailable", "attachment counter exhausted"),
              result = is_list_result(data = is_raw_result(), key = is_text_result(43L),
                                      iv = is_text_result(22L), sha256 = is_text_result(43L))),
  routine_row(".kqs_account_fallback_key", c(account = "account"),
              content = "no fallback key produced",
              result = is_list_result(key_id = is_text_result(11L),
                                      curve25519 = is_text_result(43L))),
  routine_row(".kqs_account_generate_one_time_keys", c(account = "account", n = "count"),
              read = c("n", "account"),
              content = "cannot generate that many one-time keys: key ids would pass 2^64 - 1",
              result = is_null_result, quick = TRUE),
  routine_row(".kqs_account_identity_keys", c(account = "account"),
              result = is_list_result(curve25519 = is_text_result(43L),
                                      ed25519 = is_text_result(43L)), quick = TRUE),
  routine_row(".kqs_account_mark_published", c(account = "account"), result = is_null_result,
              quick = TRUE),
  routine_row(".kqs_account_new", result = is_handle_result),
  routine_row(".kqs_account_one_time_keys", c(account = "account"), result = is_key_map_result,
              quick = TRUE),
  pickle_row(".kqs_account_pickle", "account", quick = TRUE),
  routine_row(".kqs_account_sign", c(account = "account", canonical_json = "text"),
              read = c("canonical_json", "account"), result = is_text_result(86L)),
  unpickle_row(".kqs_account_unpickle", "invalid account pickle"),
  routine_row(".kqs_curve25519_is_valid", c(public_key_b64 = "text"), result = is_flag_result),
  # The two texts are decoded before `message` is read.
  routine_row(".kqs_ed25519_verify",
              c(public_key_b64 = "text", message = "raw", signature_b64 = "text"),
              read = c("public_key_b64", "signature_b64"), after = "message",
              content = c("invalid ed25519 public key (base64)",
                          "invalid ed25519 signature (base64 / length)"),
              result = is_flag_result),
  routine_row(".kqs_megolm_decrypt", c(inbound_session = "inbound_session",
                                       ciphertext_b64 = "text"),
              read = c("ciphertext_b64", "inbound_session"),
              content = c("invalid megolm ciphertext", "megolm decrypt failed"),
              result = is_list_result(plaintext = is_raw_result(),
                                      message_index = is_index_result)),
  routine_row(".kqs_megolm_encrypt", c(group_session = "group_session", plaintext = "raw"),
              result = is_text_result()),
  routine_row(".kqs_megolm_inbound_export", c(inbound_session = "inbound_session"),
              result = is_text_result(220L), quick = TRUE),
  routine_row(".kqs_megolm_inbound_import", c(session_key = "text"),
              content = "invalid exported session_key base64", result = is_handle_result),
  routine_row(".kqs_megolm_inbound_info", c(inbound_session = "inbound_session"),
              result = is_list_result(session_id = is_text_result(43L),
                                      first_known_index = is_index_result), quick = TRUE),
  routine_row(".kqs_megolm_inbound_new", c(session_key = "text"),
              content = "invalid session_key base64", result = is_handle_result),
  pickle_row(".kqs_megolm_inbound_pickle", "inbound_session"),
  unpickle_row(".kqs_megolm_inbound_unpickle", "invalid inbound group session pickle"),
  routine_row(".kqs_megolm_outbound_info", c(group_session = "group_session"),
              result = is_list_result(session_id = is_text_result(43L),
                                      session_key = is_text_result(306L),
                                      message_index = is_index_result)),
  routine_row(".kqs_megolm_outbound_new", result = is_handle_result),
  pickle_row(".kqs_megolm_outbound_pickle", "group_session"),
  unpickle_row(".kqs_megolm_outbound_unpickle", "invalid group session pickle"),
  routine_row(".kqs_olm_create_inbound",
              c(account = "account", peer_curve25519 = "text", prekey_b64 = "text"),
              read = c("peer_curve25519", "prekey_b64", "account"),
              content = c(curve_key_message, "prekey body is not valid base64",
                          "invalid prekey message", "create_inbound_session failed"),
              result = is_list_result(session = is_handle_result, plaintext = is_raw_result())),
  routine_row(".kqs_olm_create_outbound",
              c(account = "account", peer_curve25519 = "text", peer_otk = "text"),
              read = c("peer_curve25519", "peer_otk", "account"),
              content = c(curve_key_message,
                          "create_outbound_session failed (e.g. non-contributory Diffie-Hellman key)"),
              result = is_handle_result),
  routine_row(".kqs_olm_decrypt",
              c(session = "olm_session", message_type = "message_type", body = "text"),
              read = c("message_type", "body", "session"),
              content = c("olm body is not valid base64", "invalid olm message",
                          "olm decrypt failed"),
              result = is_raw_result()),
  routine_row(".kqs_olm_encrypt", c(session = "olm_session", plaintext = "raw"),
              content = "olm encrypt failed",
              result = is_list_result(type = function(x) identical(x, 0L) || identical(x, 1L),
                                      body = is_text_result()), quick = TRUE),
  pickle_row(".kqs_olm_session_pickle", "olm_session"),
  unpickle_row(".kqs_olm_session_unpickle", "invalid session pickle"),
  routine_row(".sas__kqs_sas_bytes", c(sas = "sas", info = "text"), read = c("info", "sas"),
              content = sas_agreement_message, result = is_raw_result(6L), quick = TRUE),
  routine_row(".sas__kqs_sas_commitment", c(public_key = "text", canonical_start = "text"),
              content = "invalid SAS public key", result = is_text_result(43L), quick = TRUE),
  routine_row(".sas__kqs_sas_establish", c(sas = "sas", peer_key = "text"),
              read = c("peer_key", "sas"),
              content = c("invalid SAS peer public key", "SAS ephemeral key already consumed",
                          "non-contributory SAS peer public key"),
              result = is_null_result),
  routine_row(".sas__kqs_sas_mac", c(sas = "sas", input = "text", info = "text"),
              read = c("input", "info", "sas"), content = sas_agreement_message,
              result = is_text_result(43L), quick = TRUE),
  routine_row(".sas__kqs_sas_new", result = is_handle_result),
  routine_row(".sas__kqs_sas_public", c(sas = "sas"), result = is_text_result(43L), quick = TRUE),
  routine_row(".sas__kqs_sas_verify_mac",
              c(sas = "sas", input = "text", info = "text", mac = "text"),
              read = c("input", "info", "mac", "sas"), content = sas_agreement_message,
              result = is_flag_result, quick = TRUE),
  # The routines of kq.seal.client.so.
  routine_row(".kqc_megolm_message_info", c(ciphertext = "text"),
              content = c("megolm ciphertext is not valid base64",
                          "unsupported megolm message version", "invalid megolm ciphertext"),
              result = is_list_result(version = function(x) identical(x, 3L),
                                      message_index = is_index_result)),
  routine_row(".kqc_olm_message_info", c(type = "message_type", body = "text"),
              content = c("unknown olm message type", "olm body is not valid base64",
                          "invalid olm message", "olm chain index too large for an R number"),
              result = function(x) {
                is_list_result(ratchet_key = is_text_result(43L),
                               chain_index = is_index_result)(x) ||
                  is_list_result(one_time_key = is_text_result(43L),
                                 base_key = is_text_result(43L),
                                 identity_key = is_text_result(43L),
                                 ratchet_key = is_text_result(43L),
                                 chain_index = is_index_result)(x)
              }),
  routine_row(".kqc_pickle_key_new", content = "pickle key randomness unavailable",
              result = is_raw_result(32L)),
  routine_row(".kqc_megolm_decrypt_event",
              c(session = "inbound_session", content = "text", room_id = "text"),
              content = c("event content is not a megolm event", "malformed megolm event content",
                          "megolm event is for another session",
                          "megolm event is older than the session's first known index",
                          "megolm decrypt failed", "invalid megolm ciphertext",
                          "megolm event payload is for another room",
                          "malformed megolm event payload"),
              result = is_list_result(type = is_text_result(), content = is_text_result(),
                                      message_index = is_index_result,
                                      session_id = is_text_result(43L)), quick = TRUE),
  # Reads nothing that can raise: any argument not in plain form, and any
  # event that does not decrypt, gives NULL.
  routine_row(".kqc_megolm_event_try_decrypt",
              c(session = "inbound_session", content = "text", room_id = "text"),
              read = character(),
              result = function(x) {
                is.null(x) || is_list_result(type = is_text_result(), content = is_text_result(),
                                             message_index = is_index_result,
                                             session_id = is_text_result(43L))(x)
              }, quick = TRUE),
  routine_row(".kqc_olm_session_keys", c(session = "olm_session"),
              result = is_list_result(identity_key = is_text_result(43L),
                                      base_key = is_text_result(43L),
                                      one_time_key = is_text_result(43L)), quick = TRUE),
  routine_row(".kqc_json_member", c(text = "text", name = "text"),
              content = "event JSON is malformed",
              result = function(x) is.null(x) || is_text_result()(x), quick = TRUE),
  routine_row(".kqc_json_valid", c(text = "text"), result = is_flag_result, quick = TRUE),
  routine_row(".kqc_keyring_add",
              c(keyring = "keyring", blob = "text", key = "pickle_key", room_id = "text",
                sender_key = "text", claimed_signing_key = "text", forwarding_chain = "texts",
                shared_history = "count"),
              read = c("blob", "room_id", "sender_key", "claimed_signing_key", "forwarding_chain",
                       "shared_history", "keyring", "key"),
              content = c("invalid curve25519 base64 key", "invalid ed25519 public key (base64)",
                          "invalid inbound group session pickle", "shared_history must be 0 or 1"),
              result = function(x) isTRUE(x %in% c("added", "replaced", "kept", "conflict"))),
  routine_row(".kqc_keyring_new", result = is_handle_result, quick = TRUE),
  routine_row(".kqc_keyring_merge", c(keyring = "keyring", blob = "text", key = "pickle_key"),
              read = c("blob", "keyring", "key"), content = "invalid keyring pickle",
              result = function(x) is.character(x) && all(x %in% c("added", "replaced", "kept",
                                                                   "conflict"))),
  routine_row(".kqc_keyring_pickle",
              c(keyring = "keyring", key = "pickle_key", room_ids = "texts", session_ids = "texts"),
              read = c("room_ids", "session_ids", "keyring", "key"),
              content = "room_ids and session_ids differ in length", result = is_text_result()),
  routine_row(".kqc_keyring_session_pickle",
              c(keyring = "keyring", key = "pickle_key", room_id = "text", session_id = "text"),
              read = c("room_id", "session_id", "keyring", "key"),
              result = function(x) is.null(x) || is_text_result()(x)),
  routine_row(".kqc_keyring_sessions", c(keyring = "keyring"),
              result = is_list_result(room_id = is.character, session_id = is.character,
                                      first_known_index = is.double, sender_key = is.character,
                                      verified = is.logical, signing_key = is.character,
                                      forwarding_chain = is.list, shared_history = is.logical),
              quick = TRUE),
  routine_row(".kqc_keyring_unpickle", c(blob = "text", key = "pickle_key"),
              content = "invalid keyring pickle", result = is_handle_result),
  routine_row(".kqc_raw_wipe", c(bytes = "raw"), result = is_null_result, quick = TRUE),
  routine_row(".kqc_room_events_decrypt",
              c(keyring = "keyring", content = "texts", room_id = "texts", event_id = "texts",
                origin_server_ts = "numbers", keep_replays = "count"),
              read = c("content", "room_id", "event_id", "origin_server_ts", "keep_replays",
                       "keyring"),
              content = "event columns differ in length",
              result = is_list_result(session_id = is.character, type = is.character,
                                      content = is.character, body = is.character,
                                      error = is.character, message_index = is.double,
                                      replayed = is.logical)),
  routine_row(".kqc_room_events_decrypt_packed",
              c(keyring = "keyring", content = "texts", room_id = "texts", event_id = "texts",
                origin_server_ts = "numbers"),
              read = c("content", "room_id", "event_id", "origin_server_ts", "keyring"),
              content = "event columns differ in length",
              result = is_list_result(bytes = is.raw, start = is.double, size = is.double,
                                      message_index = is.double, replayed = is.logical)),
  routine_row(".kqc_texts_unpack", c(bytes = "raw", start = "numbers", size = "numbers"),
              read = c("start", "size", "bytes"),
              content = c("start and size differ in length", "a text runs past the bytes",
                          "a text is not valid UTF-8", "a text holds a NUL byte"),
              result = is.character, quick = TRUE),
  routine_row(".kqc_canonical_json", c(x = "json"), content = json_messages,
              result = is_text_result(), quick = TRUE),
  routine_row(".kqc_json_signed_text", c(x = "json"), content = json_object_messages,
              result = is_list_result(object = is_text_result(), signed = is_text_result()),
              quick = TRUE),
  routine_row(".kqc_json_add_signature",
              c(object = "json", entity = "text", key_id = "text", signature = "text"),
              read = c("entity", "key_id", "signature", "object"),
              content = c(json_object_messages, "invalid ed25519 signature (base64 / length)",
                          "the signatures member is not an object of objects"),
              result = is_text_result(), quick = TRUE),
  routine_row(".kqc_verify_json",
              c(x = "json", entity = "text", key_id = "text", ed25519_key = "text"),
              read = c("entity", "key_id", "ed25519_key", "x"),
              content = c(json_object_messages, "invalid ed25519 public key (base64)"),
              result = is_flag_result, quick = TRUE),
  # Key export files, key backup and secret storage.
  routine_row(".kqc_key_export_read", c(text = "text", passphrase = "text", max_rounds = "count"),
              content = c(rounds_message, "key export file is malformed",
                          "key export asks for more PBKDF2 rounds than allowed",
                          "key export passphrase is wrong or the file was altered",
                          "key export contents are not an array of sessions"),
              result = is_recovered_result),
  routine_row(".kqc_key_export_write", c(keyring = "keyring", passphrase = "text", rounds = "count"),
              read = c("passphrase", "rounds", "keyring"), content = rounds_message,
              result = is_text_result()),
  routine_row(".kqc_backup_key_new", result = is_handle_result, quick = TRUE),
  routine_row(".kqc_backup_key_read", c(text = "text", base64 = "count"),
              content = c(recovery_key_messages, "invalid backup key base64",
                          "base64 must be 0 or 1"),
              result = is_handle_result, quick = TRUE),
  routine_row(".kqc_backup_key_info", c(key = "backup_key"), result = is_text_result(43L),
              quick = TRUE),
  routine_row(".kqc_backup_key_text", c(key = "backup_key"), result = is_text_result(59L),
              quick = TRUE),
  routine_row(".kqc_backup_key_base64", c(key = "backup_key"), result = is_text_result(43L),
              quick = TRUE),
  routine_row(".kqc_backup_decrypt",
              c(key = "backup_key", room_ids = "texts", session_ids = "texts",
                first_indexes = "numbers", ephemerals = "texts", ciphertexts = "texts",
                macs = "texts"),
              read = c("room_ids", "session_ids", "first_indexes", "ephemerals", "ciphertexts",
                       "macs", "key"),
              content = "backup columns differ in length", result = is_recovered_result),
  routine_row(".kqc_backup_decrypt_json", c(key = "backup_key", text = "backup_text"),
              read = c("text", "key"), content = "backup JSON is not a key backup",
              result = is_recovered_result),
  routine_row(".kqc_backup_encrypt", c(keyring = "keyring", public_key = "text"),
              read = c("public_key", "keyring"),
              content = c(curve_key_message, "non-contributory backup public key"),
              result = is_list_result(room_id = is.character, session_id = is.character,
                                      first_message_index = is.double,
                                      forwarded_count = is.double, ephemeral = is.character,
                                      ciphertext = is.character, mac = is.character)),
  routine_row(".kqc_storage_key_from_text", c(text = "text", iv = "text", mac = "text"),
              content = c(recovery_key_messages, "key description iv or mac is malformed",
                          "secret storage key does not match its key description"),
              result = is_handle_result),
  routine_row(".kqc_storage_key_from_passphrase",
              c(passphrase = "text", salt = "text", iterations = "count", bits = "count",
                max_rounds = "count", iv = "text", mac = "text"),
              content = c(rounds_message, "key description asks for more PBKDF2 rounds than allowed",
                          "key description passphrase parameters are malformed",
                          "key description iv or mac is malformed",
                          "secret storage passphrase does not match its key description"),
              result = is_handle_result),
  routine_row(".kqc_storage_key_new", result = is_handle_result, quick = TRUE),
  routine_row(".kqc_storage_key_check", c(key = "storage_key"),
              result = is_list_result(iv = is_text_result(22L), mac = is_text_result(43L)),
              quick = TRUE),
  routine_row(".kqc_storage_key_text", c(key = "storage_key"),
              content = "only a 32-byte key has a recovery key text",
              result = is_text_result(59L), quick = TRUE),
  routine_row(".kqc_storage_encrypt", c(key = "storage_key", name = "text", secret = "text"),
              read = c("name", "secret", "key"),
              result = is_list_result(iv = is_text_result(22L), ciphertext = is.character,
                                      mac = is_text_result(43L)), quick = TRUE),
  routine_row(".kqc_storage_decrypt",
              c(key = "storage_key", name = "text", iv = "text", ciphertext = "text", mac = "text"),
              read = c("name", "iv", "ciphertext", "mac", "key"),
              content = c("encrypted secret is malformed", "secret MAC check failed",
                          "secret is not UTF-8 text", "secret holds a NUL byte"),
              result = is_text_result(), quick = TRUE)
)
names(hostile_routines) <- vapply(hostile_routines, `[[`, "", "name")

# The registration names of the rows, optionally of one library only.
table_symbols <- function(dll = NULL) {
  rows <- Filter(function(row) is.null(dll) || row$dll == dll, hostile_routines)
  vapply(rows, `[[`, "", "symbol", USE.NAMES = FALSE)
}
