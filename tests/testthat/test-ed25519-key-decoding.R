# Ed25519 public keys decode by RFC 8032's rules wherever one enters: the
# verify routine, an exported session key and an inbound group session
# pickle. The fixture's four encodings decompress under looser rules (y
# taken mod p, the sign of x = 0 ignored); each place must refuse them with
# its own message. Its fifth, y = 1, is a valid (small-order) point.
# fixtures/ed25519-key-decoding.dcf is made by tools/make-key-decoding-fixture.py.

decoding_fixture <- as.list(read.dcf(test_path("fixtures", "ed25519-key-decoding.dcf"))[1, ])
decoding_cases <- c("y_p", "y_p_plus_1", "x0_sign_y_1", "x0_sign_y_p_minus_1", "y_1")
fixture_hex_raw <- function(hex) {
  as.raw(strtoi(substring(hex, seq(1, nchar(hex), 2), seq(2, nchar(hex), 2)), 16L))
}

test_that("the four encodings are refused in every place a public key enters", {
  account <- kqs("account_new")
  message <- charToRaw("signed bytes")
  signature <- kqs("account_sign", account, "signed bytes")
  pickle_key <- fixture_hex_raw(decoding_fixture$pickle_key)
  for (case in decoding_cases) {
    key <- decoding_fixture[[paste0(case, "_key")]]
    pickle <- decoding_fixture[[paste0(case, "_pickle")]]
    # An export: version 1, index 0, a ratchet, the key.
    exported <- b64_encode(c(as.raw(1), as.raw(c(0, 0, 0, 0)), as.raw(rep(7, 128)),
                             b64_decode(key)), pad = TRUE)
    if (decoding_fixture[[paste0(case, "_outcome")]] == "refused") {
      expect_error_message(kqs("ed25519_verify", key, message, signature),
                           "invalid ed25519 public key (base64)")
      expect_error_message(kqs("megolm_inbound_import", exported),
                           "invalid exported session_key base64")
      expect_error_message(kqs("megolm_inbound_unpickle", pickle, pickle_key),
                           "invalid inbound group session pickle")
    } else {
      expect_false(kqs("ed25519_verify", key, message, signature))
      imported <- kqs("megolm_inbound_import", exported)
      expect_identical(kqs("megolm_inbound_info", imported)$session_id, key)
      restored <- kqs("megolm_inbound_unpickle", pickle, pickle_key)
      expect_identical(kqs("megolm_inbound_info", restored)$session_id, key)
    }
  }
})
