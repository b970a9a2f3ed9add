# Key backup: backup keys read from and shown as their recovery key text,
# a backup made without the package opened into a keyring, backups written
# here read back whole, and entries that must not be trusted refused one by
# one.

test_that("backup keys read from their recovery key text and base64, and show them exactly", {
  f <- recovery_fixture()
  key <- backup_key(f$backup_recovery_key)
  expect_s3_class(key, "kq_backup_key")
  expect_identical(key$public_key, f$backup_public_key)
  expect_identical(as.character(format(key)), f$backup_recovery_key)
  expect_identical(as.character(format(key, form = "base64")), f$backup_key_base64)
  # White space anywhere in the text, base64 with or without padding.
  spread <- gsub(" ", "\n\t ", f$backup_recovery_key)
  for (text in list(spread, gsub(" ", "", f$backup_recovery_key))) {
    expect_identical(backup_key(text)$public_key, f$backup_public_key)
  }
  for (text in list(f$backup_key_base64, paste0(" ", f$backup_key_base64, "= \n"))) {
    expect_identical(backup_key(text, form = "base64")$public_key, f$backup_public_key)
  }
  # Fixed keys: all zeros and all ones.
  for (case in list(list(raw(32), f$zero_key_text), list(as.raw(rep(255, 32)), f$ff_key_text))) {
    b64 <- gsub("=", "", base64_text(case[[1]]))
    expect_identical(as.character(format(backup_key(b64, "base64"))), case[[2]])
    expect_identical(as.character(format(backup_key(case[[2]]), form = "base64")), b64)
  }
  # Printing shows the public key, never the key.
  shown <- paste(c(capture.output(print(key)), capture.output(print(format(key)))),
                 collapse = "\n")
  expect_match(shown, f$backup_public_key, fixed = TRUE)
  expect_false(grepl(substr(f$backup_recovery_key, 6, 19), shown, fixed = TRUE))
  expect_false(grepl(f$backup_key_base64, shown, fixed = TRUE))
})

test_that("key texts with a bad character, length, prefix or parity are refused", {
  f <- recovery_fixture()
  text <- f$backup_recovery_key
  cases <- list(
    list("wrong prefix", f$wrong_prefix_text, "recovery key prefix is not 8B 01"),
    list("wrong parity", f$wrong_parity_text, "recovery key parity check failed"),
    list("a 0", sub("E", "0", text), "recovery key has a character outside the base58 alphabet"),
    list("a group short", substr(text, 1, 54), "recovery key does not decode to 35 bytes"),
    list("a group more", paste(text, "abcd"), "recovery key does not decode to 35 bytes"),
    list("base64", f$backup_key_base64,
         "recovery key has a character outside the base58 alphabet"),
    list("empty", "", "recovery key does not decode to 35 bytes"),
    list("base64 of 31 bytes", base64_text(as.raw(1:31)), "invalid backup key base64",
         "base64"),
    list("a recovery key as base64", text, "invalid backup key base64", "base64"))
  for (case in cases) {
    form <- if (length(case) > 3) case[[4]] else "recovery_key"
    e <- tryCatch(backup_key(case[[2]], form), error = identity)
    expect_s3_class(e, "kq_seal_error_key")
    expect_identical(e$native_message, case[[3]], info = case[[1]])
  }
})

test_that("a backup made elsewhere opens into a keyring; untrustworthy entries are left out", {
  f <- recovery_fixture()
  key <- backup_key(f$backup_recovery_key)
  expect_true(backup_key_matches(key, list(public_key = f$backup_public_key)))
  expect_true(backup_key_matches(key, sprintf('{"version":"1","auth_data":{"public_key":"%s="}}',
                                               f$backup_public_key)))
  expect_false(backup_key_matches(backup_key_new(), list(public_key = f$backup_public_key)))

  expect_warning(keys <- backup_decrypt(f$room_keys, key), class = "kq_seal_warning_failures")
  listing <- keyring_sessions(keys)
  expected <- recovery_sessions(f)
  rownames(listing) <- rownames(expected) <- NULL
  expect_identical(listing, expected)
  failures <- attr(keys, "failures")
  failures <- failures[order(failures$message), ]
  # An entry made for another key fails its MAC; the others pass it, and the
  # decrypted session is what refuses them.
  expect_identical(failures$message, c("backup session MAC check failed",
                                       "session algorithm is not m.megolm.v1.aes-sha2",
                                       "session key is filed under another session id"))
  expect_identical(failures$error, c("kq_seal_error_authentication", "kq_seal_error_bad_message",
                                     "kq_seal_error_bad_message"))
  expect_identical(decrypt_room_events(f$events_list, keys)$body, f$bodies)

  # Parsed JSON gives the same; another key opens nothing.
  parsed <- jsonlite::parse_json(f$room_keys)
  expect_identical(keyring_sessions(quietly_recovered(backup_decrypt(parsed, key))),
                   keyring_sessions(keys))
  other <- quietly_recovered(backup_decrypt(parsed, backup_key_new()))
  expect_identical(nrow(keyring_sessions(other)), 0L)
  expect_true(all(attr(other, "failures")$error == "kq_seal_error_authentication"))
})

test_that("what the MAC cannot vouch for is checked: indices, ids and altered ciphertexts", {
  f <- recovery_fixture()
  key <- backup_key(f$backup_recovery_key)
  parsed <- jsonlite::parse_json(f$room_keys)
  first <- parsed$rooms[[f$first_room_id]]$sessions[[f$first_session_id]]
  one_room <- function(entry, id = f$first_session_id) {
    list(rooms = stats::setNames(list(list(sessions = stats::setNames(list(entry), id))),
                                 f$first_room_id))
  }
  bump <- function(entry, name, value) {
    entry[[name]] <- value
    entry
  }
  pad <- function(x) paste0(x, strrep("=", (4 - nchar(x) %% 4) %% 4))
  ciphertext <- jsonlite::base64_dec(pad(first$session_data$ciphertext))
  altered <- function(at) {
    c2 <- ciphertext
    c2[at] <- xor(c2[at], as.raw(4))
    bump(first, "session_data", bump(first$session_data, "ciphertext",
                                     gsub("[=\r\n]", "", base64_text(c2))))
  }
  cases <- list(
    list("another first index", one_room(bump(first, "first_message_index", 2L)),
         "session key starts at another index than its entry says"),
    list("filed under the other session", one_room(first, f$second_session_id),
         "session key is filed under another session id"),
    list("a byte in the middle", one_room(altered(100)), "session object is malformed"),
    list("the last block", one_room(altered(length(ciphertext))),
         "backup session does not decrypt"),
    list("no session data", one_room(list(first_message_index = 3L)),
         "backup session data is malformed"),
    list("a short tag", one_room(bump(first, "session_data",
                                      bump(first$session_data, "mac", "AAAA"))),
         "backup session data is malformed"))
  for (case in cases) {
    keys <- quietly_recovered(backup_decrypt(case[[2]], key))
    expect_identical(nrow(keyring_sessions(keys)), 0L, info = case[[1]])
    expect_identical(attr(keys, "failures")$message, case[[3]], info = case[[1]])
    expect_identical(attr(keys, "failures")$error, "kq_seal_error_bad_message", info = case[[1]])
  }
  # The entry alone, as the one-session response gives it.
  alone <- backup_decrypt(first, key, room_id = f$first_room_id, session_id = f$first_session_id)
  expect_identical(keyring_sessions(alone)$session_id, f$first_session_id)
  expect_error(backup_decrypt(first, key), class = "kq_seal_error_argument")
  for (not_backup in list(list(rooms = 1), "[1]", '{"rooms":[]}', '{"rooms":{}} x')) {
    e <- tryCatch(backup_decrypt(not_backup, key), error = identity)
    expect_s3_class(e, "kq_seal_error_argument")
    expect_identical(e$arg, "room_keys")
  }
  # Text that is not UTF-8 is refused as such, as raw bytes or marked UTF-8.
  broken <- '{"rooms":{"\xff":{}}}'
  for (not_utf8 in list(charToRaw(broken), `Encoding<-`(broken, "UTF-8"))) {
    e <- tryCatch(backup_decrypt(not_utf8, key), error = identity)
    expect_s3_class(e, "kq_seal_error_argument")
    expect_identical(e$arg, "room_keys")
    expect_match(conditionMessage(e), "`room_keys` must be valid UTF-8 text", fixed = TRUE)
  }
})

test_that("backups written here read back with every session and its origin", {
  f <- recovery_fixture()
  keys <- quietly_recovered(read_key_export(recovery_path("key-export.txt"), f$export_passphrase))
  key <- backup_key_new()
  body <- backup_encrypt(keys, key$public_key, is_verified = TRUE)
  expect_setequal(names(body$rooms), c(f$first_room_id, f$second_room_id))
  entry <- body$rooms[[f$second_room_id]]$sessions[[f$second_session_id]]
  expect_identical(entry[c("first_message_index", "forwarded_count", "is_verified")],
                   list(first_message_index = 0L, forwarded_count = 1L, is_verified = TRUE))
  expect_identical(nchar(entry$session_data$mac), 11L)
  # Through JSON text, as the server returns it.
  json <- as.character(jsonlite::toJSON(body, auto_unbox = TRUE))
  again <- backup_decrypt(json, key)
  expect_identical(keyring_sessions(again), keyring_sessions(keys))
  expect_identical(decrypt_room_events(f$events_list, again)$body, f$bodies)
  expect_identical(jsonlite::toJSON(backup_encrypt(megolm_keyring(), key), auto_unbox = TRUE),
                   jsonlite::toJSON(list(rooms = stats::setNames(list(), character()))))

  # One session with what is known of its origin.
  room <- megolm_outbound_new()
  megolm_encrypt(room, "first")
  session <- megolm_inbound_new(megolm_outbound_info(room)$session_key)
  ids <- account_identity_keys(account_new())
  hop <- account_identity_keys(account_new())$curve25519
  one <- backup_encrypt(session, key, sender_key = ids$curve25519, signing_key = ids$ed25519,
                        forwarding_chain = hop, shared_history = TRUE)
  expect_identical(one[c("first_message_index", "forwarded_count", "is_verified")],
                   list(first_message_index = 1L, forwarded_count = 1L, is_verified = FALSE))
  id <- megolm_inbound_info(session)$session_id
  back <- keyring_sessions(backup_decrypt(one, key, room_id = "!r:x", session_id = id))
  expect_identical(back[c("room_id", "session_id", "first_known_index", "sender_key",
                          "signing_key", "shared_history")],
                   data.frame(room_id = "!r:x", session_id = id, first_known_index = 1,
                              sender_key = ids$curve25519, signing_key = ids$ed25519,
                              shared_history = TRUE))
  expect_identical(back$forwarding_chain, list(hop))
  # A low-order public key gives no shared secret.
  expect_error(backup_encrypt(keys, strrep("A", 43)), class = "kq_seal_error_key")
  expect_error(backup_encrypt(keys, key, is_verified = NA), class = "kq_seal_error_argument")
})

test_that("backup text read natively: escapes as written, one bad entry among many", {
  key <- backup_key_new()
  keys <- megolm_keyring()
  rooms <- sprintf("!room%02d:example.org", 1:30)
  for (room_id in rooms) {
    outbound <- megolm_outbound_new()
    keyring_add(keys, megolm_inbound_new(megolm_outbound_info(outbound)$session_key), room_id)
  }
  body <- backup_encrypt(keys, key)
  json <- as.character(jsonlite::toJSON(body, auto_unbox = TRUE))

  # JSON may escape any character: "/" of base64 as "\/", "!" of room ids
  # as "\u0021". The values are what they stand for.
  escaped <- gsub("!", "\\u0021", gsub("/", "\\/", json, fixed = TRUE), fixed = TRUE)
  expect_true(grepl("\\/", escaped, fixed = TRUE))
  plain <- keyring_sessions(backup_decrypt(json, key))
  expect_identical(plain$room_id, rooms)
  expect_identical(keyring_sessions(backup_decrypt(escaped, key)), plain)

  # A malformed entry in the middle is one row of failures; the rest open.
  middle <- rooms[[15]]
  id <- names(body$rooms[[middle]]$sessions)
  body$rooms[[middle]]$sessions[[id]]$session_data$mac <- 5L
  broken <- as.character(jsonlite::toJSON(body, auto_unbox = TRUE))
  expect_warning(opened <- backup_decrypt(broken, key), class = "kq_seal_warning_failures")
  expect_identical(attr(opened, "failures"),
                   data.frame(room_id = middle, session_id = id,
                              error = "kq_seal_error_bad_message",
                              message = "backup session data is malformed"))
  expect_identical(keyring_sessions(opened)$room_id, setdiff(rooms, middle))
})
