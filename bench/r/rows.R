# The rows of the table, in order. `row` names the engine row benchmark
# ("row:<row>") and the R case; a layer without it shows "-". The targets
# are the most the ratio to the floor may be (NA: none); `below` marks a
# target the ratio must stay under.
#
# Targets: engine operations at most 1.15 times their floor; from R, at
# most 1.3 for anything with a public-key operation and for attachments;
# unpickling an account with 5000 one-time keys under a tenth of computing
# 5000 X25519 public keys; reading a key export at most 1.1 times PBKDF2
# alone, decrypting a backup at most 1.3 times its X25519 agreements and
# AES-CBC decryptions; canonical JSON at most twice simdjson's parse of the
# same text; a session saved through the SQLite crypto store at most 3 times
# the pickle alone (store rows: real time, floor = pickle or unpickle from R).
# The ratchet rows isolate a part of the far decryption and have no target of
# their own.
table_rows <- function() {
  utils::read.table(header = TRUE, stringsAsFactors = FALSE, na.strings = "NA", text = '
row                              engine_target r_target below label
empty_call                       NA   NA   FALSE "empty routine call"
account_new                      1.15 1.30 FALSE "account creation"
one_time_keys_5000               1.15 1.30 FALSE "5000 one-time keys"
sign_1KiB                        1.15 1.30 FALSE "sign 1 KiB"
verify_1KiB                      1.15 1.30 FALSE "verify a signature (1 KiB)"
olm_outbound                     1.15 1.30 FALSE "Olm outbound session"
olm_inbound_1KiB                 1.15 1.30 FALSE "Olm inbound session (1 KiB)"
olm_encrypt_1KiB                 1.15 NA   FALSE "Olm encrypt 1 KiB"
olm_decrypt_1KiB                 1.15 NA   FALSE "Olm decrypt 1 KiB"
megolm_encrypt_1KiB              1.15 1.30 FALSE "Megolm encrypt 1 KiB"
megolm_decrypt_1KiB              1.15 1.30 FALSE "Megolm decrypt 1 KiB"
megolm_decrypt_far_1KiB          1.15 1.30 FALSE "Megolm decrypt at 2^24+5 from 0"
megolm_ratchet_advance_far       NA   NA   FALSE "  its ratchet work alone"
megolm_ratchet_advance_max       NA   NA   FALSE "  ratchet 0 to 2^32-1 alone"
room_events_1KiB_50_sessions     1.15 NA   FALSE "room events 1 KiB, 50 sessions"
sas                              1.15 1.30 FALSE "SAS new+establish+bytes+MAC"
attachment_encrypt_64MiB         1.15 1.30 FALSE "attachment encrypt 64 MiB"
attachment_decrypt_64MiB         1.15 1.30 FALSE "attachment decrypt 64 MiB"
account_pickle_5000              1.15 NA   FALSE "pickle account, 5000 keys"
account_unpickle_5000            1.15 1.30 FALSE "unpickle account, 5000 keys"
account_unpickle_5000_vs_x25519  0.10 0.10 TRUE  "  against 5000 X25519 keys"
olm_session_pickle_5_chains      1.15 NA   FALSE "pickle Olm session, 5 chains"
olm_session_unpickle_5_chains    1.15 NA   FALSE "unpickle Olm session"
megolm_outbound_pickle           1.15 NA   FALSE "pickle Megolm outbound"
megolm_outbound_unpickle         1.15 1.30 FALSE "unpickle Megolm outbound"
megolm_inbound_pickle            1.15 NA   FALSE "pickle Megolm inbound"
megolm_inbound_unpickle          1.15 1.30 FALSE "unpickle Megolm inbound"
key_export_read_500k             1.10 1.10 FALSE "read key export, 500000 rounds"
backup_decrypt_10000             1.30 1.30 FALSE "backup decrypt, 10000 sessions"
canonical_json_1KiB              2.00 NA   FALSE "canonical JSON 1 KiB"
canonical_json_100KiB            2.00 NA   FALSE "canonical JSON 100 KiB"
megolm_decrypt_event_1KiB        NA   1.30 FALSE "Megolm event decrypt 1 KiB"
megolm_decrypt_event_1KiB_list   NA   NA   FALSE "  its content as a list"
store_olm_session_save           NA   3.00 FALSE "store: save Olm session (SQLite)"
store_olm_session_load           NA   NA   FALSE "store: load Olm session (SQLite)"
store_inbound_save               NA   3.00 FALSE "store: save new inbound session"
store_inbound_save_again         NA   NA   FALSE "store: save stored inbound again"
store_inbound_load               NA   NA   FALSE "store: load inbound session"
')
}
