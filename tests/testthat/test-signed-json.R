# Signed JSON objects: signatures by accounts, checked with public keys.

test_that("a signed object verifies and keeps its members", {
  alice <- account_new()
  ed <- account_identity_keys(alice)$ed25519
  object <- list(user_id = "@alice:example.org", keys = list(a = "b"),
                 unsigned = list(age = 1L))
  signed <- sign_json(alice, object, "@alice:example.org", "DEV")
  expect_s3_class(signed, "json")
  expect_true(verify_json(signed, "@alice:example.org", "DEV", ed))
  # The signed bytes are the object without signatures and unsigned.
  parsed <- jsonlite::fromJSON(signed, simplifyVector = FALSE)
  signature <- parsed$signatures$`@alice:example.org`$`ed25519:DEV`
  expect_true(ed25519_verify(ed, canonical_json(object[c("user_id", "keys")]), signature))
  expect_identical(parsed$unsigned, list(age = 1L))
  # Signing again replaces the signature rather than adding one.
  again <- sign_json(alice, signed, "@alice:example.org", "DEV")
  expect_identical(again, signed)  # Ed25519 signatures are deterministic
})

test_that("changes to signed members break the signature; unsigned ones do not", {
  alice <- account_new()
  ed <- account_identity_keys(alice)$ed25519
  signed <- jsonlite::fromJSON(sign_json(alice, list(key = "abc", n = 1L), "@a:x", "DEV"),
                               simplifyVector = FALSE)
  check <- function(x) verify_json(x, "@a:x", "DEV", ed)
  changed <- list(
    list(function(o) { o$key <- "abd"; o }, FALSE),
    list(function(o) { o$n <- 2L; o }, FALSE),
    list(function(o) { o$extra <- TRUE; o }, FALSE),
    list(function(o) { o$unsigned <- list(device_display_name = "phone"); o }, TRUE),
    list(function(o) { o$signatures$`@b:x` <- list(`ed25519:X` = "sig"); o }, TRUE),
    list(function(o) { o$signatures$`@a:x`$`ed25519:OTHER` <- "sig"; o }, TRUE),
    list(function(o) { o$signatures <- NULL; o }, FALSE),
    list(function(o) { o$signatures$`@a:x`$`ed25519:DEV` <- "AAAA"; o }, FALSE)
  )
  for (case in changed) expect_identical(check(case[[1]](signed)), case[[2]])
  expect_true(check(signed))
  # The wrong signer, key id or key.
  expect_false(verify_json(signed, "@b:x", "DEV", ed))
  expect_false(verify_json(signed, "@a:x", "DEV2", ed))
  expect_false(verify_json(signed, "@a:x", "DEV", account_identity_keys(account_new())$ed25519))
})

test_that("two signers sign the same bytes, in either order", {
  alice <- account_new()
  bob <- account_new()
  keys <- list(alice = account_identity_keys(alice)$ed25519,
               bob = account_identity_keys(bob)$ed25519)
  object <- '{"key":"abc"}'
  ab <- sign_json(bob, sign_json(alice, object, "@alice:x", "A"), "@bob:x", "B")
  ba <- sign_json(alice, sign_json(bob, object, "@bob:x", "B"), "@alice:x", "A")
  expect_identical(unclass(ab), unclass(ba))
  expect_true(verify_json(ab, "@alice:x", "A", keys$alice))
  expect_true(verify_json(ab, "@bob:x", "B", keys$bob))
  # A second device of the same user signs beside the first.
  both <- sign_json(bob, sign_json(alice, object, "@u:x", "A"), "@u:x", "B")
  expect_true(verify_json(both, "@u:x", "A", keys$alice))
  expect_true(verify_json(both, "@u:x", "B", keys$bob))
})

test_that("refusals are classed", {
  alice <- account_new()
  ed <- account_identity_keys(alice)$ed25519
  e <- expect_error(sign_json(alice, "[1]", "@a:x", "D"), class = "kq_seal_error_json")
  expect_identical(e$native_message, "the value is not a JSON object")
  e <- expect_error(sign_json(alice, list(signatures = list(`@a:x` = 1L)), "@a:x", "D"),
                    class = "kq_seal_error_json")
  expect_identical(e$native_message, "the signatures member is not an object of objects")
  expect_error(verify_json("{}", "@a:x", "D", "not a key"), class = "kq_seal_error_key")
  expect_error(verify_json("{", "@a:x", "D", ed), class = "kq_seal_error_json")
  expect_error(sign_json(alice, "{}", NA, "D"), class = "kq_seal_error_argument")
  expect_error(sign_json("alice", "{}", "@a:x", "D"), class = "kq_seal_error_argument")
})
