# Secret storage: a storage key described elsewhere opens from its
# passphrase or recovery key and gives the backup key, which opens the
# backup; wrong keys are refused at the description's check; secrets
# written here read back only under their own key and name.

test_that("the described key opens from passphrase or recovery key, and leads to the history", {
  f <- recovery_fixture()
  description <- jsonlite::parse_json(f$storage_description)
  by_passphrase <- secret_storage_key(description, passphrase = f$storage_passphrase)
  by_text <- secret_storage_key(f$storage_description, recovery_key = f$storage_recovery_key)
  expect_identical(as.character(format(by_passphrase)), f$storage_recovery_key)
  for (key in list(by_passphrase, by_text)) {
    secret <- secret_storage_decrypt(f$storage_secret, key, f$storage_secret_name)
    expect_s3_class(secret, "kq_secret")
    expect_identical(as.character(secret), f$backup_key_base64)
  }
  backup <- backup_key(secret, form = "base64")
  expect_true(backup_key_matches(backup, list(public_key = f$backup_public_key)))
  keys <- quietly_recovered(backup_decrypt(f$room_keys, backup))
  expect_identical(decrypt_room_events(f$events_list, keys)$body, f$bodies)

  # Printing shows neither key nor secret.
  shown <- paste(c(capture.output(print(by_text)), capture.output(print(secret))),
                 collapse = "\n")
  expect_false(grepl(substr(f$storage_recovery_key, 6, 19), shown, fixed = TRUE))
  expect_false(grepl(f$backup_key_base64, shown, fixed = TRUE))
})

test_that("wrong keys and passphrases, other names and altered secrets are refused", {
  f <- recovery_fixture()
  description <- jsonlite::parse_json(f$storage_description)
  key <- secret_storage_key(description, recovery_key = f$storage_recovery_key)
  stored <- jsonlite::parse_json(f$storage_secret)
  entry <- stored$encrypted$KEYID
  with_entry <- function(name, value) {
    entry[[name]] <- value
    list(encrypted = list(KEYID = entry))
  }
  unchecked <- description[c("algorithm", "passphrase")]
  cases <- list(
    list("wrong passphrase", quote(secret_storage_key(description, passphrase = "a storage")),
         "kq_seal_error_passphrase"),
    list("another recovery key", quote(secret_storage_key(description, recovery_key =
                                                             f$backup_recovery_key)),
         "kq_seal_error_key"),
    list("a malformed recovery key", quote(secret_storage_key(description, recovery_key =
                                                                 f$wrong_parity_text)),
         "kq_seal_error_key"),
    list("more rounds than allowed", quote(secret_storage_key(description, passphrase =
                                                                 f$storage_passphrase,
                                                               max_rounds = 4999)),
         "kq_seal_error_bad_message"),
    list("no passphrase parameters", quote(secret_storage_key(description["algorithm"],
                                                               passphrase = "p")),
         "kq_seal_error_bad_message"),
    list("a malformed check mac", quote(secret_storage_key(
      c(description[c("algorithm", "iv")], mac = "AAAA"), recovery_key = f$storage_recovery_key)),
      "kq_seal_error_bad_message"),
    list("another algorithm", quote(secret_storage_key(list(algorithm = "m.x"),
                                                        recovery_key = f$storage_recovery_key)),
         "kq_seal_error_argument"),
    list("both", quote(secret_storage_key(description, f$storage_recovery_key, "p")),
         "kq_seal_error_argument"),
    list("neither", quote(secret_storage_key(description)), "kq_seal_error_argument"),
    list("another name", quote(secret_storage_decrypt(stored, key, "m.cross_signing.master")),
         "kq_seal_error_authentication"),
    list("a ciphertext byte", quote(secret_storage_decrypt(
      with_entry("ciphertext", sub("^j", "k", entry$ciphertext)), key, f$storage_secret_name)),
      "kq_seal_error_authentication"),
    list("a short mac", quote(secret_storage_decrypt(with_entry("mac", "AAAA"), key,
                                                     f$storage_secret_name)),
         "kq_seal_error_bad_message"),
    list("no entries", quote(secret_storage_decrypt(list(encrypted = list()), key, "m.x")),
         "kq_seal_error_argument"))
  for (case in cases) {
    expect_identical(error_class_of(eval(case[[2]])), case[[3]], info = case[[1]])
  }
  # Without iv and mac a description cannot check its key: a wrong one is
  # taken, and then opens nothing.
  wrong <- secret_storage_key(unchecked, passphrase = "not it")
  expect_error(secret_storage_decrypt(stored, wrong, f$storage_secret_name),
               class = "kq_seal_error_authentication")
})

test_that("secrets written here open under their key and name only", {
  storage <- secret_storage_key_new(name = "Recovery key")
  expect_identical(names(storage$description), c("algorithm", "name", "iv", "mac"))
  expect_match(capture.output(print(storage))[2], "Recovery key", fixed = TRUE)
  other <- secret_storage_key_new()
  typed <- gsub(" ", "", format(storage))
  opened <- secret_storage_key(storage$description, recovery_key = typed)
  expect_error(secret_storage_key(storage$description, recovery_key = format(other)),
               class = "kq_seal_error_key")

  secret <- "caf\u00e9 \U0001F511 secret"
  content <- secret_storage_encrypt(secret, storage, "m.cross_signing.master", key_id = "A")
  entry <- content$encrypted$A
  expect_identical(names(entry), c("iv", "ciphertext", "mac"))
  expect_identical(nchar(c(entry$iv, entry$mac)), c(22L, 43L))
  # One secret stored under two keys: each opens its own entry.
  content$encrypted$B <- secret_storage_encrypt(secret, other, "m.cross_signing.master")
  json <- as.character(jsonlite::toJSON(content, auto_unbox = TRUE))
  for (key in list(opened, other)) {
    expect_identical(as.character(secret_storage_decrypt(json, key, "m.cross_signing.master")),
                     secret)
  }
  expect_identical(as.character(secret_storage_decrypt(entry, opened, "m.cross_signing.master")),
                   secret)
  expect_error(secret_storage_decrypt(entry, other, "m.cross_signing.master"),
               class = "kq_seal_error_authentication")
  # Two encryptions of one secret differ (a fresh IV each time).
  again <- secret_storage_encrypt(secret, storage, "m.cross_signing.master")
  expect_false(identical(again$iv, entry$iv))
  expect_error(secret_storage_key_new(name = 1), class = "kq_seal_error_argument")
  expect_error(secret_storage_encrypt("s", storage, "m.x", key_id = NA),
               class = "kq_seal_error_argument")
})
