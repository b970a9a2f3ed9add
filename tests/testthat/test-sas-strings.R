# The info texts of SAS verification and the MAC message values.

test_that("info texts are built field by field", {
  expect_identical(
    sas_bytes_info("@a:x", "ADEV", "AKEY", "@b:x", "BDEV", "BKEY", "txn"),
    "MATRIX_KEY_VERIFICATION_SAS|@a:x|ADEV|AKEY|@b:x|BDEV|BKEY|txn")
  expect_identical(sas_mac_info("@a:x", "ADEV", "@b:x", "BDEV", "txn", "ed25519:ADEV"),
                   "MATRIX_KEY_VERIFICATION_MAC@a:xADEV@b:xBDEVtxned25519:ADEV")
  expect_identical(sas_mac_info("@a:x", "ADEV", "@b:x", "BDEV", "$event:x", "KEY_IDS"),
                   "MATRIX_KEY_VERIFICATION_MAC@a:xADEV@b:xBDEV$event:xKEY_IDS")
  expect_error(sas_bytes_info("@a:x", "ADEV", NA, "@b:x", "BDEV", "BKEY", "txn"),
               class = "kq_seal_error_argument")
})

test_that("two parties verify each other's keys with the MAC message", {
  alice <- sas_new()
  bob <- sas_new()
  sas_establish(alice, sas_public_key(bob))
  sas_establish(bob, sas_public_key(alice))
  info <- sas_bytes_info("@alice:x", "A", sas_public_key(alice), "@bob:x", "B",
                         sas_public_key(bob), "t1")
  expect_identical(sas_bytes(alice, info), sas_bytes(bob, info))

  device <- account_identity_keys(account_new())$ed25519
  master <- account_identity_keys(account_new())$ed25519
  keys <- setNames(list(device, master), c("ed25519:A", paste0("ed25519:", master)))
  sent <- sas_mac_keys(alice, keys, "@alice:x", "A", "@bob:x", "B", "t1")
  expect_identical(names(sent$mac), names(keys))
  mac_info <- function(id) sas_mac_info("@alice:x", "A", "@bob:x", "B", "t1", id)
  for (id in names(keys)) {
    expect_true(sas_verify_mac(bob, keys[[id]], mac_info(id), sent$mac[[id]]))
  }
  listed <- paste(sort(names(keys), method = "radix"), collapse = ",")
  expect_true(sas_verify_mac(bob, listed, mac_info("KEY_IDS"), sent$keys))
  # Roles matter: the same MAC does not verify as sent the other way.
  other <- sas_mac_info("@bob:x", "B", "@alice:x", "A", "t1", "ed25519:A")
  expect_false(sas_verify_mac(bob, device, other, sent$mac[["ed25519:A"]]))
  # The key-id list is sorted by bytes, whatever order the keys came in.
  again <- sas_mac_keys(alice, rev(keys), "@alice:x", "A", "@bob:x", "B", "t1")
  expect_identical(again$keys, sent$keys)
  expect_error(sas_mac_keys(alice, list(device), "@alice:x", "A", "@bob:x", "B", "t1"),
               class = "kq_seal_error_argument")
})
