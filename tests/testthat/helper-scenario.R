# One pass through every routine as a small application would make it, with
# a few failing calls and arguments that need converting (the paths where a
# value made during the call must stay protected), checking the results as
# it goes. Used as is by
# test-scenario.R and under gctorture (a garbage collection at every
# allocation) by tools/fuzz-r.R. Returns the registration names it called.

every_routine_scenario <- function(key = as.raw(1:32)) {
  seen <- new.env()
  call <- function(symbol, ...) {
    assign(symbol, TRUE, envir = seen)
    hostile_call(symbol, ...)
  }
  k <- function(name, ...) call(paste0(".kqs_", name), ...)
  s <- function(name, ...) call(paste0(".sas__kqs_sas_", name), ...)
  fails <- function(expr, message) {
    got <- tryCatch({
      expr
      "no error"
    }, error = conditionMessage)
    if (!identical(got, message)) stop(sprintf("expected \"%s\", got \"%s\"", message, got))
  }
  # A pickle round trip: unpickling and pickling again gives the same text.
  round_trip <- function(kind, handle, unpickle) {
    text <- k(paste0(kind, "_pickle"), handle, key)
    stopifnot(identical(k(paste0(kind, "_pickle"), k(unpickle, text, key), key), text))
  }

  alice <- k("account_new")
  bob <- k("account_new")
  k("account_generate_one_time_keys", bob, 2)
  otk <- k("account_one_time_keys", bob)[[1]]
  k("account_mark_published", bob)
  stopifnot(nchar(k("account_fallback_key", bob)$curve25519) == 43)
  ids_a <- k("account_identity_keys", alice)
  ids_b <- k("account_identity_keys", bob)
  signature <- k("account_sign", alice, "{}")
  stopifnot(identical(k("account_sign", alice, 5L), k("account_sign", alice, "5")),
            identical(k("account_sign", alice, as.raw(1)), k("account_sign", alice, "01")),
            !k("curve25519_is_valid", as.character(7:7)))
  fails(k("account_generate_one_time_keys", bob, "3"), "'n' cannot be a usize: Unsupported R type.")
  stopifnot(k("ed25519_verify", ids_a$ed25519, charToRaw("{}"), signature),
            k("curve25519_is_valid", ids_a$curve25519))
  fails(k("account_sign", alice, NULL), "'canonical_json' is expected to be a scalar.")
  fails(k("account_identity_keys", unserialize(serialize(alice, NULL))),
        internal_failure_of("kqs_account_identity_keys"))
  round_trip("account", alice, "account_unpickle")

  a <- k("olm_create_outbound", alice, ids_b$curve25519, otk)
  hello <- k("olm_encrypt", a, charToRaw("hello"))
  inbound <- k("olm_create_inbound", bob, ids_a$curve25519, hello$body)
  stopifnot(identical(rawToChar(inbound$plaintext), "hello"))
  reply <- k("olm_encrypt", inbound$session, charToRaw("reply"))
  stopifnot(identical(rawToChar(k("olm_decrypt", a, as.double(reply$type), reply$body)), "reply"))
  fails(k("olm_decrypt", a, reply$type, reply$body), "olm decrypt failed")
  round_trip("olm_session", a, "olm_session_unpickle")

  room <- k("megolm_outbound_new")
  info <- k("megolm_outbound_info", room)
  sealed <- k("megolm_encrypt", room, charToRaw("room"))
  reader <- k("megolm_inbound_new", info$session_key)
  stopifnot(identical(k("megolm_decrypt", reader, sealed)$plaintext, charToRaw("room")),
            identical(k("megolm_inbound_info", reader)$session_id, info$session_id))
  copy <- k("megolm_inbound_import", k("megolm_inbound_export", reader))
  fails(k("megolm_decrypt", copy, "AAAA"), "invalid megolm ciphertext")
  round_trip("megolm_outbound", room, "megolm_outbound_unpickle")
  round_trip("megolm_inbound", reader, "megolm_inbound_unpickle")

  one <- s("new")
  two <- s("new")
  s("establish", one, s("public", two))
  s("establish", two, s("public", one))
  stopifnot(identical(s("bytes", one, "info"), s("bytes", two, "info")),
            s("verify_mac", two, "input", "info", s("mac", one, "input", "info")),
            nchar(s("commitment", s("public", one), "{}")) == 43)
  fails(s("establish", one, s("public", two)), "SAS ephemeral key already consumed")

  file <- as.raw(0:99)
  enc <- call(".attachment__kqs_attachment_encrypt", file)
  stopifnot(identical(call(".attachment__kqs_attachment_decrypt", enc$data, enc$key, enc$iv,
                           enc$sha256), file))
  fails(call(".attachment__kqs_attachment_decrypt", enc$data, enc$key, enc$iv, enc$iv),
        "attachment integrity check failed")

  # The client library: a fresh pickle key, message headers.
  fresh <- call(".kqc_pickle_key_new")
  stopifnot(is.raw(fresh), length(fresh) == 32L,
            identical(k("account_pickle", k("account_unpickle", k("account_pickle", alice, fresh),
                                            fresh), fresh), k("account_pickle", alice, fresh)))
  stopifnot(identical(call(".kqc_megolm_message_info", sealed),
                      list(version = 3L, message_index = 0L)),
            identical(call(".kqc_olm_message_info", 0, hello$body)$one_time_key, otk),
            identical(call(".kqc_olm_message_info", TRUE, reply$body)$chain_index, 0L))
  fails(call(".kqc_olm_message_info", reply$type, NULL), "'body' is expected to be a scalar.")
  fails(call(".kqc_megolm_message_info", "AAAA"), "invalid megolm ciphertext")

  # Event contents: a room event, the keys of an Olm session, signed JSON.
  payload <- charToRaw('{"type":"t","content":{"m.relates_to":1},"room_id":"!r:x"}')
  event <- sprintf('{"algorithm":"m.megolm.v1.aes-sha2","ciphertext":"%s","session_id":"%s",%s}',
                   k("megolm_encrypt", room, payload), info$session_id, '"m.relates_to":{"a":2}')
  opened <- call(".kqc_megolm_decrypt_event", reader, event, "!r:x")
  stopifnot(identical(opened$content, '{"m.relates_to":{"a":2}}'), opened$message_index == 1L)
  fails(call(".kqc_megolm_decrypt_event", reader, event, "!s:x"),
        "megolm event payload is for another room")
  # The quick form: the same result, and NULL where the other raises.
  stopifnot(identical(call(".kqc_megolm_event_try_decrypt", reader, event, "!r:x"), opened),
            is.null(call(".kqc_megolm_event_try_decrypt", reader, event, "!s:x")))
  stopifnot(identical(call(".kqc_olm_session_keys", inbound$session)$base_key,
                      call(".kqc_olm_message_info", 0, hello$body)$base_key))
  signed <- sprintf('{"a":1,"signatures":{"@a:x":{"ed25519:D":"%s"}}}',
                    k("account_sign", alice, '{"a":1}'))
  stopifnot(identical(call(".kqc_json_member", signed, "a"), "1"),
            is.null(call(".kqc_json_member", signed, "b")),
            call(".kqc_verify_json", signed, "@a:x", "D", ids_a$ed25519),
            !call(".kqc_verify_json", signed, "@a:x", "E", ids_a$ed25519))
  fails(call(".kqc_json_member", "{1}", "a"), "event JSON is malformed")
  stopifnot(call(".kqc_json_valid", signed), call(".kqc_json_valid", "[1, 2.5e3, null]"),
            !call(".kqc_json_valid", "{1}"), !call(".kqc_json_valid", "{} {}"),
            !call(".kqc_json_valid", "\"\\ud800\""), !call(".kqc_json_valid", strrep("[", 2000)))

  # Keyrings: a session moved in as a pickle, listed, pickled whole, and a
  # batch of two events of which one is a replay of the other's index.
  transfer <- call(".kqc_pickle_key_new")
  keyring <- call(".kqc_keyring_new")
  stopifnot(identical(call(".kqc_keyring_add", keyring, k("megolm_inbound_pickle", reader, transfer),
                           transfer, "!r", ids_a$curve25519, "", character(), 0L),
                      "added"))
  call(".kqc_raw_wipe", transfer)
  stopifnot(identical(transfer, raw(32)))
  listing <- call(".kqc_keyring_sessions", keyring)
  stopifnot(identical(listing$session_id, info$session_id),
            identical(listing$sender_key, ids_a$curve25519))
  text <- call(".kqc_keyring_pickle", keyring, key, listing$room_id, listing$session_id)
  again <- call(".kqc_keyring_unpickle", text, key)
  stopifnot(identical(call(".kqc_keyring_pickle", again, key, "!r", info$session_id), text))
  fails(call(".kqc_keyring_unpickle", text, fresh), "invalid keyring pickle")
  # Merged into an empty keyring: added, then kept; one session out again as
  # the main library's inbound pickle.
  merged <- call(".kqc_keyring_new")
  stopifnot(identical(call(".kqc_keyring_merge", merged, text, key), "added"),
            identical(call(".kqc_keyring_merge", merged, text, key), "kept"))
  fails(call(".kqc_keyring_merge", merged, text, fresh), "invalid keyring pickle")
  one <- call(".kqc_keyring_session_pickle", merged, key, "!r", info$session_id)
  stopifnot(identical(k("megolm_inbound_info", k("megolm_inbound_unpickle", one, key))$session_id,
                      info$session_id),
            is.null(call(".kqc_keyring_session_pickle", merged, key, "!other", info$session_id)))
  payload <- '{"type":"t","room_id":"!r","content":{"body":"b"}}'
  content <- sprintf('{"algorithm":"m.megolm.v1.aes-sha2","session_id":"%s","ciphertext":"%s"}',
                     info$session_id, k("megolm_encrypt", room, charToRaw(payload)))
  out <- call(".kqc_room_events_decrypt", again, rep(content, 2), c("!r", "!r"), c("$1", "$2"),
              c(5, 5), 0L)
  stopifnot(identical(out$body, c("b", "b")), identical(out$replayed, c(FALSE, TRUE)))
  fails(call(".kqc_room_events_decrypt", again, content, "!r", "$1", c(1, 2), 0),
        "event columns differ in length")
  # The same events as a worker of a parallel run decrypts them, the result
  # texts packed, and made into the same columns.
  part <- call(".kqc_room_events_decrypt_packed", again, rep(content, 2), c("!r", "!r"),
               c("$1", "$2"), c(5, 5))
  texts <- lapply(split(seq_along(part$start), rep(1:5, each = 2)), function(i) {
    call(".kqc_texts_unpack", part$bytes, part$start[i], part$size[i])
  })
  stopifnot(identical(unname(texts), unname(out[1:5])),
            identical(part$message_index, out$message_index),
            identical(part$replayed, out$replayed))
  fails(call(".kqc_room_events_decrypt_packed", again, content, "!r", "$1", c(1, 2)),
        "event columns differ in length")
  fails(call(".kqc_texts_unpack", as.raw(c(0x61, 0)), c(0, 0), c(1, 2)),
        "a text holds a NUL byte")

  # Canonical and signed JSON: an R value converted in the call, a signature
  # made by the main library and set in, then checked.
  object <- list(b = c(1, 2), a = list(key = otk, "caf\u00e9" = TRUE))
  canonical <- call(".kqc_canonical_json", object)
  stopifnot(identical(canonical, sprintf('{"a":{"caf\u00e9":true,"key":"%s"},"b":[1,2]}', otk)))
  parts <- call(".kqc_json_signed_text", object)
  signed <- call(".kqc_json_add_signature", parts$object, "@alice:x", "DEV",
                 k("account_sign", alice, parts$signed))
  ed <- k("account_identity_keys", alice)$ed25519
  stopifnot(call(".kqc_verify_json", signed, "@alice:x", "DEV", ed),
            !call(".kqc_verify_json", canonical, "@alice:x", "DEV", ed))
  fails(call(".kqc_canonical_json", list(NA)), "the R value holds NA, which has no JSON form")

  # Getting keys back: the keyring through a key export file, through a
  # backup under a key read from its text, and a backup key kept in secret
  # storage under a key read from its text.
  kc <- function(name, ...) call(paste0(".kqc_", name), ...)
  file <- kc("key_export_write", again, "pass", 2)
  read <- kc("key_export_read", file, "pass", 2)
  stopifnot(identical(kc("keyring_sessions", read$keyring)$session_id, info$session_id),
            length(read$failures$message) == 0L)
  fails(kc("key_export_read", file, "pass", 1), "key export asks for more PBKDF2 rounds than allowed")
  fails(kc("key_export_read", file, "other", 2), "key export passphrase is wrong or the file was altered")
  backup <- kc("backup_key_read", kc("backup_key_text", kc("backup_key_new")), 0L)
  public <- kc("backup_key_info", backup)
  rows <- kc("backup_encrypt", again, public)
  opened <- kc("backup_decrypt", backup, rows$room_id, rows$session_id, rows$first_message_index,
               rows$ephemeral, rows$ciphertext, rows$mac)
  stopifnot(identical(kc("keyring_sessions", opened$keyring)$session_id, info$session_id))
  other <- kc("backup_decrypt", kc("backup_key_new"), rows$room_id, rows$session_id, -1,
              rows$ephemeral, rows$ciphertext, rows$mac)
  json <- sprintf('{"rooms":{"%s":{"sessions":{"%s":{"session_data":{"ephemeral":"%s","ciphertext":"%s","mac":"%s"}}}}}}',
                  rows$room_id, rows$session_id, rows$ephemeral, rows$ciphertext, rows$mac)
  stopifnot(identical(kc("keyring_sessions", kc("backup_decrypt_json", backup, json)$keyring),
                      kc("keyring_sessions", opened$keyring)))
  fails(kc("backup_decrypt_json", backup, "[]"), "backup JSON is not a key backup")
  stopifnot(identical(other$failures$message, "backup session MAC check failed"))
  storage <- kc("storage_key_new")
  check <- kc("storage_key_check", storage)
  storage <- kc("storage_key_from_text", kc("storage_key_text", storage), check$iv, check$mac)
  sealed <- kc("storage_encrypt", storage, "m.megolm_backup.v1", kc("backup_key_base64", backup))
  secret <- kc("storage_decrypt", storage, "m.megolm_backup.v1", sealed$iv, sealed$ciphertext,
               sealed$mac)
  stopifnot(identical(kc("backup_key_info", kc("backup_key_read", secret, 1L)), public))
  fails(kc("storage_decrypt", storage, "m.other", sealed$iv, sealed$ciphertext, sealed$mac),
        "secret MAC check failed")
  derived <- kc("storage_key_from_passphrase", "pass", "salt", 3, 256, 3, "", "")
  fails(kc("storage_key_from_passphrase", "pass", "salt", 3, 256, 2, "", ""),
        "key description asks for more PBKDF2 rounds than allowed")
  fails(kc("storage_key_from_text", kc("storage_key_text", derived), check$iv, check$mac),
        "secret storage key does not match its key description")
  sort(ls(seen, all.names = TRUE))
}
