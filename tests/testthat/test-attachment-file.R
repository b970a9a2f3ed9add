# Encrypted-file objects: written by attachment_encrypt(), checked and read
# by attachment_decrypt().

test_that("the file object round-trips through JSON text", {
  plain <- as.raw(0:255)
  sealed <- attachment_encrypt(plain)
  file <- sealed$file
  expect_identical(names(file), c("v", "key", "iv", "hashes"))
  expect_identical(file$key[c("kty", "key_ops", "alg", "ext")],
                   list(kty = "oct", key_ops = c("encrypt", "decrypt"), alg = "A256CTR",
                        ext = TRUE))
  expect_identical(unclass(file$key$k), unclass(sealed$key))
  expect_false(grepl(unclass(sealed$key), paste(capture.output(print(file)), collapse = "\n"),
                     fixed = TRUE))
  file$url <- "mxc://example.org/abc"
  text <- canonical_json(file)
  expect_match(text, "\"key_ops\":[\"encrypt\",\"decrypt\"]", fixed = TRUE)
  expect_match(text, "\"ext\":true", fixed = TRUE)
  expect_identical(attachment_decrypt(sealed$data, file = text), plain)
  expect_identical(attachment_decrypt(sealed$data, text), plain)
  expect_identical(attachment_decrypt(sealed$data, jsonlite::fromJSON(text, simplifyVector = FALSE)),
                   plain)
  expect_identical(attachment_decrypt(sealed$data, file = sealed$file), plain)
  expect_identical(attachment_decrypt(sealed), plain)
  # Another sender's order of key operations, and more of them, are fine.
  other <- jsonlite::fromJSON(text, simplifyVector = FALSE)
  other$key$key_ops <- list("decrypt", "sign", "encrypt")
  expect_identical(attachment_decrypt(sealed$data, file = other), plain)
})

test_that("each fixed member, wrong once, is refused before decrypting", {
  sealed <- attachment_encrypt(charToRaw("secret file"))
  base <- jsonlite::fromJSON(canonical_json(sealed$file), simplifyVector = FALSE)
  cases <- list(
    list("v", function(f) { f$v <- "v1"; f }),
    list("v", function(f) { f$v <- NULL; f }),
    list("key", function(f) { f$key <- "abc"; f }),
    list("key$kty", function(f) { f$key$kty <- "RSA"; f }),
    list("key$alg", function(f) { f$key$alg <- "A128CTR"; f }),
    list("key$ext", function(f) { f$key$ext <- FALSE; f }),
    list("key$key_ops", function(f) { f$key$key_ops <- list("encrypt"); f }),
    list("key$key_ops", function(f) { f$key$key_ops <- "encrypt decrypt"; f }),
    list("key$k", function(f) { f$key$k <- NULL; f }),
    list("iv", function(f) { f$iv <- 1L; f }),
    list("hashes$sha256", function(f) { f$hashes <- list(sha512 = "x"); f })
  )
  for (case in cases) {
    e <- expect_error(attachment_decrypt(sealed$data, file = case[[2]](base)),
                      class = "kq_seal_error_bad_message")
    expect_identical(e$member, case[[1]])
  }
  # Well-formed but wrong: the hash check comes first, the key is checked.
  wrong <- base
  wrong$hashes$sha256 <- attachment_encrypt(raw(1))$sha256
  expect_error(attachment_decrypt(sealed$data, file = wrong), class = "kq_seal_error_authentication")
  wrong <- base
  wrong$key$k <- "short"
  expect_error(attachment_decrypt(sealed$data, file = wrong), class = "kq_seal_error_key")
  expect_error(attachment_decrypt(sealed$data, file = "{\"v\":"), class = "kq_seal_error_json")
  expect_error(attachment_decrypt(sealed$data, file = 5), class = "kq_seal_error_argument")
})
