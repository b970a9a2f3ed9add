hex_raw <- function(hex) {
  as.raw(strtoi(substring(hex, seq(1, nchar(hex), 2), seq(2, nchar(hex), 2)), 16L))
}
to_url <- function(text) chartr("+/", "-_", text)

# NIST SP 800-38A F.5.5 (CTR-AES256.Encrypt). The key in URL-safe base64 and
# the SHA-256 of the ciphertext were computed once with Python's base64 and
# hashlib modules.
nist <- list(
  key = "YD3rEBXKcb4rc67whX13gR81LAc7YQjXLZgQowkU3_Q",
  iv = "8PHy8/T19vf4+fr7/P3+/w",
  sha256 = "ZjExoH6exWoMfQZrvET9Tu+kuul87rJwH1PSFT6C/6U",
  plaintext = hex_raw(paste0("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")),
  ciphertext = hex_raw(paste0("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5",
                              "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"))
)

decrypt <- function(data, key, iv, sha256) attachment("decrypt", data, key, iv, sha256)

test_that("encrypted data decrypts back for every length, inputs unchanged", {
  set.seed(20240501)  # fixed so that a failure can be replayed
  for (n in c(0, 1, 15, 16, 17, 4099)) {
    plaintext <- as.raw(sample(0:255, n, replace = TRUE))
    kept <- as.raw(as.integer(plaintext))  # a separate copy to compare with
    enc <- attachment("encrypt", plaintext)
    expect_identical(names(enc), c("data", "key", "iv", "sha256"))
    expect_identical(typeof(enc$data), "raw")
    expect_length(enc$data, n)
    if (n >= 16) expect_false(identical(enc$data, plaintext))
    ciphertext <- as.raw(as.integer(enc$data))
    expect_identical(decrypt(enc$data, enc$key, enc$iv, enc$sha256), plaintext, info = n)
    expect_identical(plaintext, kept)
    expect_identical(enc$data, ciphertext)
  }
})

test_that("key, IV and hash texts have their alphabets and lengths", {
  for (i in 1:20) {
    enc <- attachment("encrypt", as.raw(1:40))
    expect_match(enc$key, "^[A-Za-z0-9_-]{43}$")
    expect_match(enc$iv, "^[A-Za-z0-9+/]{11}A{11}$")
    expect_match(enc$sha256, "^[A-Za-z0-9+/]{43}$")
  }
  # SHA-256 of no bytes.
  expect_identical(attachment("encrypt", raw(0))$sha256,
                   "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU")
  expect_identical(decrypt(raw(0), enc$key, enc$iv, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"),
                   raw(0))
})

test_that("two encryptions of the same data share nothing", {
  a <- attachment("encrypt", as.raw(rep(7, 64)))
  b <- attachment("encrypt", as.raw(rep(7, 64)))
  for (name in names(a)) expect_false(identical(a[[name]], b[[name]]), info = name)
})

test_that("the NIST SP 800-38A CTR vector decrypts", {
  expect_identical(decrypt(nist$ciphertext, nist$key, nist$iv, nist$sha256), nist$plaintext)
  # Padded forms of all three texts are accepted too.
  expect_identical(decrypt(nist$ciphertext, paste0(nist$key, "="), paste0(nist$iv, "=="),
                           paste0(nist$sha256, "=")), nist$plaintext)
})

test_that("the counter wraps in the IV's low half without touching the high half", {
  # IV 0123456789abcdef ffffffffffffffff: the second block's counter is
  # 0123456789abcdef 0000000000000000. Ciphertext and hash computed with
  # Python (AES-256-ECB of each counter block from the cryptography package,
  # XORed with the bytes 00 01 ... 27; hashlib for the hash). A 128-bit
  # counter would give 4af442...9073 354d63... instead.
  ciphertext <- hex_raw(paste0("4af442589b42ea9e883a963ff97b9073d87937e7dce531f30919609e5f2e1257",
                               "c85236620b42c8af"))
  expect_identical(decrypt(ciphertext, nist$key, "ASNFZ4mrze///////////w",
                           "Huwdwx45bDpCE1BLYBfGjIP3gzwK3ESJGmO9f/3SjNc"), as.raw(0:39))
})

test_that("each text is decoded in its own alphabet only", {
  key_std <- "YD3rEBXKcb4rc67whX13gR81LAc7YQjXLZgQowkU3/Q"  # "/" where the key has "_"
  cases <- list(
    list(key = key_std, msg = "invalid attachment key encoding"),
    list(key = "YD3r+BXK", msg = "invalid attachment key encoding"),
    list(key = paste0(nist$key, "=="), msg = "invalid attachment key encoding"),
    list(key = "!", msg = "invalid attachment key encoding"),
    list(iv = to_url(nist$iv), msg = "invalid attachment IV encoding"),
    list(iv = "8PHy8/T19vf4+fr7/P3+/x", msg = "invalid attachment IV encoding"),  # leftover bits
    list(sha256 = to_url(nist$sha256), msg = "invalid attachment hash encoding"),
    list(sha256 = "a=b", msg = "invalid attachment hash encoding")
  )
  for (case in cases) {
    args <- modifyList(list(key = nist$key, iv = nist$iv, sha256 = nist$sha256), case)
    expect_error_message(decrypt(nist$ciphertext, args$key, args$iv, args$sha256), case$msg)
  }
  # Key before IV before hash.
  expect_error_message(decrypt(nist$ciphertext, key_std, "-", "-"), "invalid attachment key encoding")
  expect_error_message(decrypt(nist$ciphertext, nist$key, "-", "-"), "invalid attachment IV encoding")
})

test_that("the hash is checked before the key and IV lengths", {
  flipped <- nist$ciphertext
  flipped[40] <- xor(flipped[40], as.raw(0x10))
  integrity <- "attachment integrity check failed"
  expect_error_message(decrypt(flipped, nist$key, nist$iv, nist$sha256), integrity)
  short_hash <- b64_encode(b64_decode(nist$sha256)[1:31])
  expect_error_message(decrypt(nist$ciphertext, nist$key, nist$iv, short_hash), integrity)
  expect_error_message(decrypt(nist$ciphertext, nist$key, nist$iv, ""), integrity)

  key31 <- to_url(b64_encode(hex_raw(strrep("ab", 31))))
  key33 <- to_url(b64_encode(hex_raw(strrep("ab", 33))))
  iv15 <- b64_encode(hex_raw(strrep("cd", 15)))
  iv17 <- b64_encode(hex_raw(strrep("cd", 17)))
  bad_lengths <- list(c(key31, nist$iv), c(key33, nist$iv), c(nist$key, iv15), c(nist$key, iv17),
                      c("", ""))
  for (pair in bad_lengths) {
    expect_error_message(decrypt(nist$ciphertext, pair[1], pair[2], nist$sha256),
                         "invalid attachment key or IV")
    expect_error_message(decrypt(flipped, pair[1], pair[2], nist$sha256), integrity)
  }
})

test_that("arguments are read key, iv, sha256, then data", {
  two <- c("a", "b")
  for (data in list("text", list(), NULL, 1:3)) {
    expect_error_message(attachment("encrypt", data), "expected raw vector")
    expect_error_message(decrypt(data, nist$key, nist$iv, nist$sha256), "expected raw vector")
  }
  expect_error_message(decrypt("text", two, two, two), "'key' is expected to be a scalar.")
  expect_error_message(decrypt("text", "k", two, two), "'iv' is expected to be a scalar.")
  expect_error_message(decrypt("text", "k", "i", NULL), "'sha256' is expected to be a scalar.")
  expect_error_message(decrypt("text", "!", "!", "!"), "expected raw vector")
})
