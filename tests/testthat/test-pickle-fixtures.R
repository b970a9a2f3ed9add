# Pickles as earlier builds stored them (made without this package: see
# fixtures/pickles/README.md). Each must still read, show the same keys,
# decrypt the same messages, produce the same next output and pickle to the
# same texts. A failure here means users' stored data no longer reads.

fixture_paths <- list.files(test_path("fixtures", "pickles"), pattern = "\\.dcf$",
                            full.names = TRUE)
read_fixture <- function(path) as.list(read.dcf(path)[1, ])
hex_raw <- function(hex) {
  as.raw(strtoi(substring(hex, seq(1, nchar(hex), 2), seq(2, nchar(hex), 2)), 16L))
}

# The fixture's messages to decrypt, in order: body, type, plaintext or
# error, index.
fixture_messages <- function(f) {
  out <- list()
  while (!is.null(f[[sprintf("message%d_body", length(out) + 1)]])) {
    field <- function(name) f[[sprintf("message%d_%s", length(out) + 1, name)]]
    out[[length(out) + 1]] <- list(body = field("body"), type = field("type"),
                                   plaintext = field("plaintext"), error = field("error"),
                                   index = field("index"))
  }
  out
}

one_time_text <- function(keys) paste(names(keys), unlist(keys), sep = ":", collapse = " ")

check_account <- function(f, key) {
  account <- kqs("account_unpickle", f$pickle, key)
  expect_identical(kqs("account_pickle", account, key), f$repickled)
  expect_identical(kqs("account_identity_keys", account),
                   list(curve25519 = f$curve25519, ed25519 = f$ed25519))
  expect_identical(one_time_text(kqs("account_one_time_keys", account)), f$one_time_keys)
  expect_identical(kqs("account_sign", account, f$sign_input), f$signature)
  inbound <- kqs("olm_create_inbound", account, f$prekey_sender, f$prekey_body)
  expect_identical(rawToChar(inbound$plaintext), f$prekey_plaintext)
  expect_identical(one_time_text(kqs("account_one_time_keys", account)), f$one_time_keys_after)
  expect_identical(kqs("account_pickle", account, key), f$pickle_after)
  # Identifiers continue from the stored counters.
  kqs("account_generate_one_time_keys", account, 1)
  expect_true(f$next_one_time_key_id %in% names(kqs("account_one_time_keys", account)))
  expect_identical(kqs("account_fallback_key", account)$key_id, f$next_fallback_key_id)
}

check_olm_session <- function(f, key) {
  session <- kqs("olm_session_unpickle", f$pickle, key)
  expect_identical(kqs("olm_session_pickle", session, key), f$repickled)
  if (!is.null(f$next_body)) {
    expect_identical(kqs("olm_encrypt", session, charToRaw(f$next_plaintext)),
                     list(type = as.integer(f$next_type), body = f$next_body))
  }
  for (m in fixture_messages(f)) {
    decrypt <- function() kqs("olm_decrypt", session, as.integer(m$type), m$body)
    if (is.null(m$error)) {
      expect_identical(rawToChar(decrypt()), m$plaintext)
    } else {
      expect_error_message(decrypt(), m$error)
    }
  }
  expect_identical(kqs("olm_session_pickle", session, key), f$pickle_after)
}

check_megolm_outbound <- function(f, key) {
  session <- kqs("megolm_outbound_unpickle", f$pickle, key)
  expect_identical(kqs("megolm_outbound_pickle", session, key), f$repickled)
  expect_identical(kqs("megolm_outbound_info", session),
                   list(session_id = f$session_id, session_key = f$session_key,
                        message_index = as.integer(f$message_index)))
  expect_identical(kqs("megolm_encrypt", session, charToRaw(f$next_plaintext)), f$next_message)
  expect_identical(kqs("megolm_outbound_pickle", session, key), f$pickle_after)
}

check_megolm_inbound <- function(f, key) {
  session <- kqs("megolm_inbound_unpickle", f$pickle, key)
  expect_identical(kqs("megolm_inbound_pickle", session, key), f$repickled)
  expect_identical(kqs("megolm_inbound_info", session),
                   list(session_id = f$session_id,
                        first_known_index = as.integer(f$first_known_index)))
  expect_identical(kqs("megolm_inbound_export", session), f$export)
  for (m in fixture_messages(f)) {
    if (is.null(m$error)) {
      expect_identical(kqs("megolm_decrypt", session, m$body),
                       list(plaintext = charToRaw(m$plaintext), message_index = as.integer(m$index)))
    } else {
      expect_error_message(kqs("megolm_decrypt", session, m$body), m$error)
    }
  }
  expect_identical(kqs("megolm_inbound_pickle", session, key), f$pickle_after)
}

checks <- list(account = check_account, olm_session = check_olm_session,
               megolm_outbound = check_megolm_outbound, megolm_inbound = check_megolm_inbound)

test_that("there are stored pickles of every kind", {
  kinds <- vapply(fixture_paths, function(path) read_fixture(path)$kind, "")
  expect_setequal(kinds, names(checks))
})

for (path in fixture_paths) {
  f <- read_fixture(path)
  test_that(sprintf("a stored pickle still reads and behaves: %s (%s)", basename(path), f$about), {
    checks[[f$kind]](f, hex_raw(f$pickle_key))
  })
}
