# What a keyring keeps of each session's origin (claimed signing key,
# forwarding chain, shared-history flag) for key exports and backups: set
# when a session is added, kept by pickles, and absent (not invented) in
# keyring pickles stored before the keyring kept it.

test_that("a keyring pickle stored before chains were kept still opens and decrypts", {
  f <- recovery_fixture()
  stored <- as.list(read.dcf(recovery_path("keyring-v1.dcf"))[1, ])
  key <- as.raw(strtoi(substring(stored$pickle_key, seq(1, 63, 2), seq(2, 64, 2)), 16L))
  keys <- unpickle(stored$pickle, key, "keyring")
  listing <- keyring_sessions(keys)
  expect_identical(listing$session_id, f$first_session_id)
  expect_identical(listing$sender_key, f$first_sender_key)
  expect_identical(listing$signing_key, f$first_claimed_ed25519)
  expect_identical(listing$forwarding_chain, list(character()))
  expect_false(listing$shared_history)
  expect_identical(decrypt_room_events(f$events_list[1:2], keys)$body, f$bodies[1:2])
  # Pickled again it keeps everything, in the current form.
  again <- unpickle(pickle(keys, key), key, "keyring")
  expect_identical(keyring_sessions(again), listing)
})

test_that("keyring_add() keeps the chain and flag it is given, and refuses bad ones", {
  room <- megolm_outbound_new()
  session <- megolm_inbound_new(megolm_outbound_info(room)$session_key)
  hops <- vapply(1:2, function(i) account_identity_keys(account_new())$curve25519, "")
  keys <- megolm_keyring()
  keyring_add(keys, session, "!a:x", forwarding_chain = hops, shared_history = TRUE)
  keyring_add(keys, session, "!b:x")
  listing <- keyring_sessions(keys)
  expect_identical(listing$forwarding_chain, list(hops, character()))
  expect_identical(listing$shared_history, c(TRUE, FALSE))
  key <- pickle_key()
  expect_identical(keyring_sessions(unpickle(pickle(keys, key), key, "keyring")), listing)

  expect_error(keyring_add(keys, session, "!c:x", forwarding_chain = "AAAA"),
               class = "kq_seal_error_key")
  cases <- list(list(forwarding_chain = NA_character_), list(forwarding_chain = 1),
                list(shared_history = NA), list(shared_history = "yes"),
                list(shared_history = c(TRUE, FALSE)))
  for (case in cases) {
    e <- tryCatch(do.call(keyring_add, c(list(keys, session, "!c:x"), case)), error = identity)
    expect_s3_class(e, "kq_seal_error_argument")
    expect_identical(e$arg, names(case))
  }
  expect_identical(nrow(keyring_sessions(keys)), 2L)
})
