# Objects as users see them: what they print, what a restored (released)
# object does, secret results, and messages passed on as the lists that
# produced them.

test_that("printing shows public facts and never secret material", {
  account <- account_new()
  account_generate_one_time_keys(account, 2)
  shown <- capture.output(print(account))
  keys <- account_identity_keys(account)
  expect_identical(shown[1], "<kq.seal account>")
  expect_true(any(grepl(keys$curve25519, shown, fixed = TRUE)))
  expect_true(any(grepl("unpublished one-time keys: 2", shown, fixed = TRUE)))
  # Printing must not change the object.
  before <- pickle(account, as.raw(1:32))
  capture.output(print(account), format(account))
  expect_identical(pickle(account, as.raw(1:32)), before)
})

test_that("a restored object prints as released, without writing to standard error", {
  fx <- api_fixture()
  objects <- list(fx$alice, fx$to_bob, fx$room, fx$reader, fx$sas)
  path <- tempfile(fileext = ".rds")
  saveRDS(objects, path)
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages(library(kq.seal))",
               sprintf("for (x in readRDS(%s)) print(x)", deparse(path))), script)
  out <- tempfile()
  err <- tempfile()
  status <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = out, stderr = err)
  expect_identical(status, 0L)
  expect_identical(readLines(err), character())
  expect_identical(readLines(out), c(
    "<kq.seal account> (released: restore it with unpickle())",
    "<kq.seal Olm session> (released: restore it with unpickle())",
    "<kq.seal Megolm outbound session> (released: restore it with unpickle())",
    "<kq.seal Megolm inbound session> (released: restore it with unpickle())",
    "<kq.seal SAS verification> (released: start a new one with sas_new())"))
})

test_that("any use of a released object raises kq_seal_error_released", {
  fx <- api_fixture()
  gone <- lapply(fx[c("alice", "to_bob", "room", "reader", "sas")],
                 function(x) unserialize(serialize(x, NULL)))
  uses <- list(
    function() account_identity_keys(gone$alice), function() pickle(gone$alice, fx$key),
    function() olm_encrypt(gone$to_bob, "x"), function() megolm_encrypt(gone$room, "x"),
    function() megolm_inbound_info(gone$reader), function() sas_public_key(gone$sas))
  for (use in uses) {
    e <- tryCatch(use(), error = identity)
    expect_s3_class(e, "kq_seal_error_released")
    expect_match(conditionMessage(e), "unpickle()|sas_new()")
  }
  # The live objects are untouched.
  expect_length(account_identity_keys(fx$alice), 2)
})

test_that("secret results print masked while code gets the value", {
  room <- megolm_outbound_new()
  info <- megolm_outbound_info(room)
  key <- unclass(info$session_key)
  shown <- capture.output(print(info), print(info$session_key), str(format(info$session_key)))
  expect_false(any(grepl(substr(key, 1, 20), shown, fixed = TRUE)))
  expect_true(any(shown == "<secret: 306 characters>"))
  expect_identical(nchar(info$session_key), 306L)
  expect_identical(as.character(info$session_key), key)
  expect_identical(paste0(info$session_key), key)
  expect_identical(megolm_inbound_info(megolm_inbound_new(info$session_key))$session_id,
                   info$session_id)

  reader <- megolm_inbound_new(key)
  export <- megolm_inbound_export(reader)
  expect_identical(format(export), "<secret: 220 characters>")
  expect_s3_class(megolm_inbound_import(export), "kq_megolm_inbound")

  sealed <- attachment_encrypt(as.raw(1:4))
  expect_identical(format(sealed$key), "<secret: 43 characters>")
  expect_false(any(grepl(unclass(sealed$key), capture.output(print(sealed)), fixed = TRUE)))
  expect_identical(format(kq_secret(as.raw(1:32))), "<secret: 32 bytes>")
  expect_identical(unclass(kq_secret(as.raw(1:3))), as.raw(1:3))
})

test_that("decrypting accepts the list that encrypting returned", {
  alice <- account_new()
  bob <- account_new()
  account_generate_one_time_keys(bob, 1)
  to_bob <- olm_outbound_new(alice, account_identity_keys(bob)$curve25519,
                             account_one_time_keys(bob)[[1]])
  first <- olm_encrypt(to_bob, "hello")
  from_alice <- olm_inbound_new(bob, account_identity_keys(alice)$curve25519, first)
  expect_identical(rawToChar(from_alice$plaintext), "hello")
  reply <- olm_encrypt(from_alice$session, "reply")
  expect_identical(reply$type, 1L)
  expect_identical(rawToChar(olm_decrypt(to_bob, reply)), "reply")
  again <- olm_encrypt(from_alice$session, "again")
  expect_identical(rawToChar(olm_decrypt(to_bob, again$type, again$body)), "again")
  # A normal message cannot open an inbound session.
  expect_error(olm_inbound_new(bob, account_identity_keys(alice)$curve25519, reply),
               class = "kq_seal_error_argument")

  sealed <- attachment_encrypt(charToRaw("file"))
  expect_identical(rawToChar(attachment_decrypt(sealed)), "file")
  expect_identical(attachment_decrypt(sealed$data, sealed$key, sealed$iv, sealed$sha256),
                   charToRaw("file"))
  e <- tryCatch(attachment_decrypt(sealed$data), error = identity)
  expect_s3_class(e, "kq_seal_error_argument")
  expect_identical(e$arg, "key")
})

test_that("sas_emoji and sas_decimals follow the Matrix bit layout", {
  # 0x12 0x34 0x56 0x78 0x9a 0xbc, worked by hand:
  #   00010010 00110100 01010110 01111000 10011010 10111100
  # 6-bit groups: 000100 100011 010001 010110 011110 001001 101010
  #             = 4, 35, 17, 22, 30, 9, 42
  # 13-bit groups: 0001001000110 1000101011001 1110001001101
  #             = 582, 4441, 7245, each plus 1000
  bytes <- as.raw(c(0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc))
  emoji <- sas_emoji(bytes)
  expect_identical(emoji$index, c(4L, 35L, 17L, 22L, 30L, 9L, 42L))
  expect_identical(emoji$description,
                   c("Unicorn", "Santa", "Cactus", "Fire", "Smiley", "Rooster", "Book"))
  expect_identical(emoji$emoji[1], "\U0001F984")
  expect_identical(sas_decimals(bytes), c(1582L, 5441L, 8245L))

  expect_identical(sas_emoji(as.raw(rep(0xff, 6)))$description, rep("Pin", 7))
  expect_identical(sas_decimals(as.raw(rep(0xff, 6))), rep(9191L, 3))
  expect_identical(sas_decimals(as.raw(rep(0, 6))), rep(1000L, 3))
})
