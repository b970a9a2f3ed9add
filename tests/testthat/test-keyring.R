# Sessions of one room session at two indices, and forms of them.
keyring_sessions_fixture <- function() {
  outbound <- megolm_outbound_new()
  early <- megolm_outbound_info(outbound)$session_key
  for (i in 1:3) megolm_encrypt(outbound, "x")
  late <- megolm_outbound_info(outbound)$session_key
  verified <- megolm_inbound_new(early)
  list(outbound = outbound, early = verified, late = megolm_inbound_new(late),
       exported = megolm_inbound_import(megolm_inbound_export(verified)))
}

test_that("of two sessions with one id the keyring keeps the one reaching further back", {
  f <- keyring_sessions_fixture()
  # first added, then second: what add says, and what stays.
  cases <- list(
    list("late", "early", "replaced", 0, TRUE),
    list("early", "late", "kept", 0, TRUE),
    list("exported", "late", "kept", 0, FALSE),
    list("exported", "early", "replaced", 0, TRUE),
    list("early", "exported", "kept", 0, TRUE))
  for (case in cases) {
    keys <- megolm_keyring()
    expect_identical(keyring_add(keys, f[[case[[1]]]], "!room:x"), "added")
    expect_identical(keyring_add(keys, f[[case[[2]]]], "!room:x"), case[[3]], info = case[[1]])
    listing <- keyring_sessions(keys)
    expect_identical(nrow(listing), 1L)
    expect_identical(listing$first_known_index, case[[4]], info = case[[1]])
    expect_identical(listing$verified, case[[5]], info = case[[1]])
  }
})

test_that("a session is filed per room, and a forged copy never replaces the genuine one", {
  f <- keyring_sessions_fixture()
  keys <- megolm_keyring()
  sender <- account_identity_keys(account_new())$curve25519
  keyring_add(keys, f$early, "!b:x", sender_key = sender)
  keyring_add(keys, f$late, "!a:x")
  listing <- keyring_sessions(keys)
  expect_identical(listing$room_id, c("!a:x", "!b:x"))
  expect_identical(listing$first_known_index, c(3, 0))
  expect_identical(listing$sender_key, c(NA, sender))
  # The same session id with another ratchet: an export with a changed byte.
  bytes <- jsonlite::base64_dec(as.character(megolm_inbound_export(f$early)))
  bytes[20] <- xor(bytes[20], as.raw(1))
  forged <- megolm_inbound_import(gsub("[=\r\n]", "", base64_text(bytes)))
  expect_identical(keyring_add(keys, forged, "!b:x"), "conflict")
  expect_identical(keyring_sessions(keys)$verified, c(TRUE, TRUE))
})

test_that("a keyring pickles whole and comes back with the same sessions", {
  a <- room_archive()
  key <- pickle_key()
  text <- pickle(a$keyring, key)
  expect_type(text, "character")
  again <- unpickle(text, key, "keyring")
  expect_s3_class(again, "kq_keyring")
  expect_identical(keyring_sessions(again), keyring_sessions(a$keyring))
  expect_identical(pickle(again, key), text)
  expect_identical(decrypt_room_events(a$events, again), decrypt_room_events(a$events, a$keyring))
  empty <- unpickle(pickle(megolm_keyring(), key), key, "keyring")
  expect_identical(nrow(keyring_sessions(empty)), 0L)
})

test_that("a keyring pickle read with a wrong key or as another kind fails as a pickle error", {
  a <- room_archive()
  key <- pickle_key()
  text <- pickle(a$keyring, key)
  session <- pickle(keyring_sessions_fixture()$early, key)
  damaged <- paste0(substr(text, 1, 100), if (substr(text, 101, 101) == "A") "B" else "A",
                    substring(text, 102))
  expect_error(unpickle(text, pickle_key(), "keyring"), class = "kq_seal_error_pickle")
  expect_error(unpickle(damaged, key, "keyring"), class = "kq_seal_error_pickle")
  expect_error(unpickle(session, key, "keyring"), class = "kq_seal_error_pickle")
  expect_error(unpickle(text, key, "megolm_inbound"), class = "kq_seal_error_pickle")
})

test_that("keyring arguments are checked and the keyring prints public facts only", {
  f <- keyring_sessions_fixture()
  keys <- megolm_keyring()
  expect_error(keyring_add(keys, f$outbound, "!r"), class = "kq_seal_error_argument")
  expect_error(keyring_add(keys, f$early, NA_character_), class = "kq_seal_error_argument")
  expect_error(keyring_add(keys, f$early, "!r", sender_key = "AAAA"), class = "kq_seal_error_key")
  expect_error(keyring_add(keys, f$early, "!r", signing_key = "AAAA"),
               class = "kq_seal_error_key")
  expect_error(keyring_add(keys, f$early, "!r", "x", "y", "z"), class = "kq_seal_error_argument")
  expect_error(keyring_sessions(unserialize(serialize(keys, NULL))),
               class = "kq_seal_error_released")
  keyring_add(keys, f$early, "!r")
  shown <- paste(format(keys), collapse = "\n")
  expect_match(shown, "sessions: 1", fixed = TRUE)
  expect_false(grepl(substr(as.character(megolm_inbound_export(f$early)), 10, 40), shown,
                     fixed = TRUE))
})
