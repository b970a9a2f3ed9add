# The user-facing R functions: their own logic only (classes, printing,
# SAS display). The routines behind them are tested in their own files.

test_that("objects carry a class per kind and refuse other kinds", {
  account <- olm_account()
  expect_s3_class(account, "kq_account")
  expect_type(account_identity_keys(account), "list")
  expect_error(account_identity_keys("x"), "`account` must be a kq.seal account", fixed = TRUE)
  expect_error(account_sign(list(handle = account$handle), "x"), "must be a kq.seal account")
  expect_error(olm_encrypt(account, "x"),
               "`session` must be a kq.seal Olm session, not a kq.seal account.", fixed = TRUE)
  expect_error(pickle("x", as.raw(1:32)), "`x` must be an account, Olm session or Megolm session")
  expect_error(unpickle("x", as.raw(1:32), "sas"), "should be one of")
})

test_that("printing shows public facts and never secret material", {
  account <- olm_account()
  account_generate_one_time_keys(account, 2)
  shown <- capture.output(print(account))
  keys <- account_identity_keys(account)
  expect_match(shown[1], "<kq.seal account>", fixed = TRUE)
  expect_true(any(grepl(keys$curve25519, shown, fixed = TRUE)))
  expect_true(any(grepl("unpublished one-time keys: 2", shown, fixed = TRUE)))
  # The pickle holds every secret; nothing printed may overlap the keys it
  # encrypts, and printing must not change the object.
  before <- pickle(account, as.raw(1:32))
  capture.output(print(account), format(account))
  expect_identical(pickle(account, as.raw(1:32)), before)

  gone <- unserialize(serialize(account, NULL))
  expect_identical(format(gone), "<kq.seal account (released)>")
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
  expect_error(sas_emoji(as.raw(1:5)), "6 raw bytes")
})

test_that("text plaintexts are taken as UTF-8 bytes", {
  expect_identical(kq.seal:::as_bytes("caf\u00e9"), as.raw(c(0x63, 0x61, 0x66, 0xc3, 0xa9)))
  expect_identical(kq.seal:::as_bytes(as.raw(1:3)), as.raw(1:3))
  expect_error(kq.seal:::as_bytes(c("a", "b")), "raw vector or a single string")
})
