# R-level cases: getting keys back. Reading a key export file written with
# 500,000 PBKDF2 rounds, against OpenSSL's PBKDF2 alone for the same rounds;
# decrypting a backup of 10,000 sessions from its JSON text into a keyring,
# against the X25519 agreements and AES-CBC decryptions of its records.

recovery_cases <- function() {
  list(
    r_case("key_export_read_500k", "pbkdf2_sha512", 500000, 1L, function(calls) {
      keys <- one_session_keyring(1L)
      text <- write_key_export(keys, "a passphrase of the usual length", rounds = 500000)
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) {
        read_key_export(text, "a passphrase of the usual length")
      }))
    }),
    r_case("backup_decrypt_10000", "backup_sessions", 10000, 1L, function(calls) {
      key <- backup_key_new()
      # One session filed in 10,000 rooms: 10,000 entries, each encrypted to
      # the backup under its own ephemeral key, as many sessions would be.
      keys <- one_session_keyring(10000L)
      text <- as.character(jsonlite::toJSON(backup_encrypt(keys, key), auto_unbox = TRUE))
      if (nrow(keyring_sessions(backup_decrypt(text, key))) != 10000L) {
        stop("the backup does not decrypt whole")
      }
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) backup_decrypt(text, key)))
    })
  )
}

one_session_keyring <- function(rooms) {
  room <- megolm_outbound_new()
  session <- megolm_inbound_new(megolm_outbound_info(room)$session_key)
  ids <- account_identity_keys(account_new())
  keys <- megolm_keyring()
  for (i in seq_len(rooms)) {
    keyring_add(keys, session, sprintf("!room%05d:example.org", i), ids$curve25519, ids$ed25519)
  }
  keys
}
