zero_key <- strrep("A", 43)  # 32 zero bytes: a low-order point

# Two handles established with each other's public keys.
sas_pair <- function() {
  a <- sas("new")
  b <- sas("new")
  expect_null(sas("establish", a, sas("public", b)))
  expect_null(sas("establish", b, sas("public", a)))
  list(a = a, b = b)
}

# A handle in one of the three states, with the public key it had when new.
sas_in_state <- function(state) {
  handle <- sas("new")
  public <- sas("public", handle)
  if (state == "Established") sas("establish", handle, sas("public", sas("new")))
  if (state == "Spent") {
    expect_error_message(sas("establish", handle, zero_key),
                         "non-contributory SAS peer public key")
  }
  list(handle = handle, public = public)
}

test_that("two parties derive equal bytes and MACs that verify across handles", {
  p <- sas_pair()
  for (info in c("", "MATRIX_KEY_VERIFICATION_SAS|x", "\u00e9t\u00e9")) {
    bytes <- sas("bytes", p$a, info)
    expect_identical(typeof(bytes), "raw")
    expect_length(bytes, 6)
    expect_identical(sas("bytes", p$b, info), bytes)
  }
  expect_false(identical(sas("bytes", p$a, "info 1"), sas("bytes", p$a, "info 2")))

  mac <- sas("mac", p$a, "ed25519:DEVICE", "MAC info")
  expect_identical(nchar(mac), 43L)
  expect_identical(sas("mac", p$b, "ed25519:DEVICE", "MAC info"), mac)
  expect_true(sas("verify_mac", p$b, "ed25519:DEVICE", "MAC info", mac))
  expect_true(sas("verify_mac", p$b, "ed25519:DEVICE", "MAC info", paste0(mac, "=")))
  expect_false(sas("verify_mac", p$b, "ed25519:DEVICf", "MAC info", mac))
  expect_false(sas("verify_mac", p$b, "ed25519:DEVICE", "MAC infp", mac))
  tag <- b64_decode(mac)
  tag[32] <- xor(tag[32], as.raw(1))
  expect_false(sas("verify_mac", p$b, "ed25519:DEVICE", "MAC info", b64_encode(tag)))
})

test_that("a handle that is not paired with us derives other values", {
  p <- sas_pair()
  stranger <- sas("new")
  sas("establish", stranger, sas("public", p$b))
  expect_false(identical(sas("bytes", stranger, "i"), sas("bytes", p$a, "i")))
  mac <- sas("mac", stranger, "input", "info")
  expect_false(sas("verify_mac", p$a, "input", "info", mac))
})

test_that("the public key is 43 characters of 32 bytes and never changes", {
  for (state in c("Fresh", "Established", "Spent")) {
    h <- sas_in_state(state)
    expect_identical(nchar(h$public), 43L)
    expect_length(b64_decode(h$public), 32)
    expect_identical(sas("public", h$handle), h$public, info = state)
  }
  expect_false(identical(sas("public", sas("new")), sas("public", sas("new"))))
})

test_that("every state answers establish and the derivations as the state table says", {
  consumed <- "SAS ephemeral key already consumed"
  not_established <- "SAS shared secret is not established"
  cells <- list(
    Fresh = list(valid = NULL, zero = "non-contributory SAS peer public key",
                 derive = not_established),
    Established = list(valid = consumed, zero = consumed, derive = NULL),
    Spent = list(valid = consumed, zero = consumed, derive = not_established)
  )
  derivations <- list(
    function(h) sas("bytes", h, "info"),
    function(h) sas("mac", h, "input", "info"),
    function(h) sas("verify_mac", h, "input", "info", zero_key)
  )
  for (state in names(cells)) {
    cell <- cells[[state]]
    h <- sas_in_state(state)$handle
    expect_error_message(sas("establish", h, "not a key"), "invalid SAS peer public key")
    for (derive in derivations) {
      if (is.null(cell$derive)) expect_no_error(derive(h)) else
        expect_error_message(derive(h), cell$derive)
    }
    # Establishing changes the state, so each attempt gets its own handle.
    h <- sas_in_state(state)$handle
    peer <- sas("public", sas("new"))
    if (is.null(cell$valid)) expect_null(sas("establish", h, peer)) else
      expect_error_message(sas("establish", h, peer), cell$valid)
    h <- sas_in_state(state)$handle
    expect_error_message(sas("establish", h, zero_key), cell$zero)
  }
})

test_that("a handle agrees once; Fresh survives an invalid key, Spent stays spent", {
  h <- sas("new")
  peer <- sas("public", sas("new"))
  expect_error_message(sas("establish", h, "x"), "invalid SAS peer public key")
  expect_null(sas("establish", h, peer))
  expect_length(sas("bytes", h, "i"), 6)
  expect_error_message(sas("establish", h, peer), "SAS ephemeral key already consumed")
  expect_length(sas("bytes", h, "i"), 6)  # the agreement survives the refusal

  spent <- sas_in_state("Spent")$handle
  expect_error_message(sas("establish", spent, peer), "SAS ephemeral key already consumed")
  expect_error_message(sas("bytes", spent, "i"), "SAS shared secret is not established")
})

test_that("peer keys follow the key text rule", {
  good <- sas("public", sas("new"))
  accepted <- list(good, paste0(good, "="))
  for (key in accepted) expect_null(sas("establish", sas("new"), key))
  own <- sas("new")
  expect_null(sas("establish", own, sas("public", own)))  # contributory

  rejected <- list(strrep("A", 44),                   # 33 bytes
                   strrep("A", 42), strrep("A", 45),
                   paste0(substr(good, 1, 42), "-"),  # outside the alphabet
                   paste0(strrep("A", 42), "B"),      # non-zero leftover bits
                   paste0(good, "=="), "", 5)
  for (key in rejected) {
    h <- sas("new")
    expect_error_message(sas("establish", h, key), "invalid SAS peer public key")
    expect_null(sas("establish", h, good))  # still Fresh
  }
})

test_that("malformed MAC texts are a mismatch, not an error", {
  p <- sas_pair()
  mac <- sas("mac", p$a, "in", "info")
  malformed <- c("", "!", paste0(substr(mac, 1, 42), "-"), paste0("_", substr(mac, 2, 43)),
                 b64_encode(b64_decode(mac)[1:31]), b64_encode(c(b64_decode(mac), as.raw(0))),
                 paste0(mac, "=="), substr(mac, 1, 42))
  for (text in malformed) expect_false(sas("verify_mac", p$b, "in", "info", text), info = text)
})

test_that("the commitment hashes the key text and the start text as given", {
  # Computed with Python's hashlib: SHA-256 of the key text followed by the
  # start text, in unpadded standard base64. The key is RFC 7748's Alice key.
  key <- "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo"
  start <- '{"from_device":"BOBDEV","method":"m.sas.v1"}'
  expect_identical(sas("commitment", key, start), "bNNY7VfVDLLhThA/33PdKqDipUGShvzkFpMSBWMI0SE")
  expect_identical(sas("commitment", paste0(key, "="), start),
                   "hHYWrjHe2r5k82aMUg0iqQBZ3nlzrOjc7RPxa3GNAi8")
  expect_identical(sas("commitment", key, ""), "3w5fF4V8RnyfnDfokFtP9LfFyrLqEz/Kx5u5cjCKfwQ")
  expect_identical(sas("commitment", key, start), sas("commitment", key, start))

  for (bad in list(strrep("A", 42), strrep("A", 44), paste0(substr(key, 1, 42), "_"), 5)) {
    expect_error_message(sas("commitment", bad, start), "invalid SAS public key")
  }
})

test_that("text arguments are checked first, in order, then the handle", {
  two <- c("a", "b")
  expect_error_message(sas("establish", "not a handle", two), "'peer_key' is expected to be a scalar.")
  expect_error_message(sas("bytes", 1, NULL), "'info' is expected to be a scalar.")
  expect_error_message(sas("mac", 1, two, two), "'input' is expected to be a scalar.")
  expect_error_message(sas("mac", 1, "x", two), "'info' is expected to be a scalar.")
  expect_error_message(sas("verify_mac", 1, list(), two, two), "'input' is expected to be a scalar.")
  expect_error_message(sas("verify_mac", 1, "x", two, two), "'info' is expected to be a scalar.")
  expect_error_message(sas("verify_mac", 1, "x", "y", two), "'mac' is expected to be a scalar.")
  expect_error_message(sas("commitment", two, two), "'public_key' is expected to be a scalar.")
  expect_error_message(sas("commitment", "x", two), "'canonical_start' is expected to be a scalar.")
  # The handle comes before the agreement, the agreement before the MAC text.
  fresh <- sas("new")
  expect_error_message(sas("verify_mac", "h", "x", "y", "!"), "expected a SAS handle")
  expect_error_message(sas("verify_mac", fresh, "x", "y", "!"), "SAS shared secret is not established")
})

test_that("the handle check refuses non-handles, other kinds and released handles", {
  calls <- list(
    function(h) sas("public", h),
    function(h) sas("establish", h, zero_key),
    function(h) sas("bytes", h, "i"),
    function(h) sas("mac", h, "i", "i"),
    function(h) sas("verify_mac", h, "i", "i", "m")
  )
  live <- sas("new")
  public <- sas("public", live)
  not_live <- list(kqs("account_new"), released_copy(live), methods::new("externalptr"))
  for (call in calls) {
    for (value in list("a", 1, NULL, list())) expect_error_message(call(value), "expected a SAS handle")
    for (value in not_live) expect_error_message(call(value), "expected a live SAS handle")
  }
  # A SAS handle given to an account routine is refused and left as it was.
  expect_error_message(kqs("account_identity_keys", live), "expected a kq.seal::Account handle")
  expect_identical(sas("public", live), public)
  expect_null(sas("establish", live, sas("public", sas("new"))))
})

test_that("a SAS handle is tagged 'kq.seal::Sas' and can be collected", {
  h <- sas("new")
  expect_identical(typeof(h), "externalptr")
  expect_identical(names(attributes(h)), "@")
  for (i in 1:200) {
    tmp <- sas("new")
    if (i %% 2 == 0) sas("establish", tmp, sas("public", h))
  }
  rm(tmp)
  invisible(gc())
  expect_identical(nchar(sas("public", h)), 43L)
})
