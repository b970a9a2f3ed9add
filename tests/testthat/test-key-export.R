# Key export files: one written without the package opens into a keyring
# that decrypts the room history; files written here read back whole; and
# damaged, truncated, wrong-passphrase and over-round files are refused.

# The decoded bytes of an export file's text, and the text of bytes.
export_bytes <- function(text) {
  lines <- strsplit(text, "\r?\n")[[1]]
  jsonlite::base64_dec(paste(lines[!grepl("^-----", lines)], collapse = ""))
}
export_text <- function(bytes) {
  paste0("-----BEGIN MEGOLM SESSION DATA-----\n", base64_text(bytes),
         "\n-----END MEGOLM SESSION DATA-----\n")
}

test_that("a file written elsewhere opens into a keyring that decrypts the room history", {
  f <- recovery_fixture()
  path <- recovery_path("key-export.txt")
  expect_warning(keys <- read_key_export(path, f$export_passphrase),
                 class = "kq_seal_warning_failures")
  listing <- keyring_sessions(keys)
  expected <- recovery_sessions(f)
  rownames(listing) <- rownames(expected) <- NULL
  expect_identical(listing, expected)
  # The entry whose key is not the session it names is left out, reported.
  failures <- attr(keys, "failures")
  expect_identical(failures$session_id, f$first_session_id)
  expect_identical(failures$error, "kq_seal_error_bad_message")
  expect_identical(failures$message, "session key is filed under another session id")

  decrypted <- decrypt_room_events(f$events_list, keys)
  expect_identical(decrypted$body, f$bodies)
  expect_identical(decrypted$error, c(NA, NA, NA, "kq_seal_error_unknown_index"))

  # The same file as text, with CRLF line ends and no final newline.
  text <- paste(readLines(path), collapse = "\r\n")
  again <- quietly_recovered(read_key_export(text, f$export_passphrase))
  expect_identical(keyring_sessions(again), keyring_sessions(keys))
})

test_that("written files read back with every session and its origin, under their passphrase", {
  f <- recovery_fixture()
  keys <- quietly_recovered(read_key_export(recovery_path("key-export.txt"), f$export_passphrase))
  text <- write_key_export(keys, "another passphrase \u00e9", rounds = 1200)
  lines <- strsplit(text, "\n")[[1]]
  expect_identical(lines[c(1, length(lines))],
                   c("-----BEGIN MEGOLM SESSION DATA-----", "-----END MEGOLM SESSION DATA-----"))
  expect_true(all(nchar(lines[2:(length(lines) - 2)]) == 96))
  bytes <- export_bytes(text)
  expect_identical(bytes[1], as.raw(1))
  expect_identical(sum(as.integer(bytes[34:37]) * 256^(3:0)), 1200)

  again <- read_key_export(text, "another passphrase \u00e9")
  expect_identical(keyring_sessions(again), keyring_sessions(keys))
  expect_identical(nrow(attr(again, "failures")), 0L)
  expect_identical(decrypt_room_events(f$events_list, again)$body, f$bodies)
  expect_error(read_key_export(text, f$export_passphrase), class = "kq_seal_error_passphrase")

  # Written to a file; an empty keyring is an empty array.
  path <- tempfile(fileext = ".txt")
  expect_identical(withVisible(write_key_export(keys, "p", path, rounds = 2))$visible, FALSE)
  expect_identical(keyring_sessions(read_key_export(path, "p")), keyring_sessions(keys))
  empty <- read_key_export(write_key_export(megolm_keyring(), "p", rounds = 1), "p")
  expect_identical(nrow(keyring_sessions(empty)), 0L)
})

test_that("wrong passphrases, altered, truncated and over-round files are refused", {
  f <- recovery_fixture()
  text <- paste(readLines(recovery_path("key-export.txt")), collapse = "\n")
  bytes <- export_bytes(text)
  flip <- function(at) {
    b <- bytes
    b[at] <- xor(b[at], as.raw(1))
    export_text(b)
  }
  rounds <- function(n) {
    b <- bytes
    b[34:37] <- as.raw(n %/% 256^(3:0) %% 256)
    export_text(b)
  }
  cases <- list(
    list("wrong passphrase", text, "correct horse", "kq_seal_error_passphrase"),
    list("a ciphertext byte", flip(40), f$export_passphrase, "kq_seal_error_passphrase"),
    list("a salt byte", flip(2), f$export_passphrase, "kq_seal_error_passphrase"),
    list("the MAC's last byte", flip(length(bytes)), f$export_passphrase,
         "kq_seal_error_passphrase"),
    list("the version", flip(1), f$export_passphrase, "kq_seal_error_bad_message"),
    list("truncated", export_text(bytes[1:68]), f$export_passphrase, "kq_seal_error_bad_message"),
    list("no footer", sub("-----END MEGOLM SESSION DATA-----", "", text, fixed = TRUE),
         f$export_passphrase, "kq_seal_error_bad_message"),
    list("zero rounds", rounds(0), f$export_passphrase, "kq_seal_error_bad_message"),
    # Were the 2^32 - 1 rounds derived, this case would run for hours.
    list("2^32 - 1 rounds", rounds(2^32 - 1), f$export_passphrase, "kq_seal_error_bad_message"),
    list("not sessions", paste(readLines(recovery_path("key-export-object.txt")), collapse = "\n"),
         f$export_passphrase, "kq_seal_error_bad_message"))
  for (case in cases) {
    expect_identical(error_class_of(read_key_export(case[[2]], case[[3]])), case[[4]],
                     info = case[[1]])
  }
  e <- tryCatch(read_key_export(rounds(2^32 - 1), "x"), error = identity)
  expect_match(conditionMessage(e), "more PBKDF2 rounds than `max_rounds` allows", fixed = TRUE)
  # The cap is inclusive: the fixture's 1000 rounds pass at 1000, not at 999.
  expect_s3_class(quietly_recovered(read_key_export(text, f$export_passphrase, 1000)),
                  "kq_keyring")
  expect_error(read_key_export(text, f$export_passphrase, max_rounds = 999),
               class = "kq_seal_error_bad_message")
})

test_that("round counts, paths and files are checked in R", {
  keys <- megolm_keyring()
  cases <- list(
    list(quote(write_key_export(keys, "p", rounds = 0)), "rounds"),
    list(quote(write_key_export(keys, "p", rounds = 2^32)), "rounds"),
    list(quote(write_key_export(keys, "p", rounds = 1.5)), "rounds"),
    list(quote(write_key_export(keys, "p", rounds = "10")), "rounds"),
    list(quote(write_key_export(keys, "p", file = NA_character_)), "file"),
    list(quote(read_key_export(tempfile(), "p")), "x"),
    list(quote(read_key_export("x", "p", max_rounds = NA)), "x"),
    list(quote(read_key_export(write_key_export(keys, "p", rounds = 1), "p", max_rounds = 0)),
         "max_rounds"))
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "kq_seal_error_argument")
    expect_identical(e$arg, case[[2]], info = deparse(case[[1]]))
  }
  binary <- tempfile()
  writeBin(as.raw(c(0, 255, 1)), binary)
  expect_error(read_key_export(binary, "p"), class = "kq_seal_error_bad_message")
})
