#ifndef KQS_CLIENT_ROUTINES_H
#define KQS_CLIENT_ROUTINES_H

// The routines of kq.seal.client.so, the package's second library: what the
// package adds beyond the main library's fixed table of 38. R calls them
// through .Call by their registered symbols only.

#include <Rinternals.h>

// Pickle keys (pickle_key.cpp)
SEXP kqc_pickle_key_new();

// Public message inspection (message_info.cpp)
SEXP kqc_megolm_message_info(SEXP ciphertext);
SEXP kqc_olm_message_info(SEXP type, SEXP body);

// Encrypted event contents (megolm_event.cpp, olm_event.cpp)
SEXP kqc_megolm_decrypt_event(SEXP session, SEXP content, SEXP room_id);
SEXP kqc_megolm_event_try_decrypt(SEXP session, SEXP content, SEXP room_id);
SEXP kqc_olm_session_keys(SEXP session);
SEXP kqc_json_member(SEXP text, SEXP name);

// Keyrings of inbound group sessions (keyring.cpp)
SEXP kqc_keyring_new();
SEXP kqc_keyring_add(SEXP keyring, SEXP blob, SEXP key, SEXP room_id, SEXP sender_key,
                     SEXP claimed_signing_key, SEXP forwarding_chain, SEXP shared_history);
SEXP kqc_keyring_sessions(SEXP keyring);
SEXP kqc_keyring_pickle(SEXP keyring, SEXP key, SEXP room_ids, SEXP session_ids);
SEXP kqc_keyring_unpickle(SEXP blob, SEXP key);
SEXP kqc_keyring_merge(SEXP keyring, SEXP blob, SEXP key);
SEXP kqc_keyring_session_pickle(SEXP keyring, SEXP key, SEXP room_id, SEXP session_id);
SEXP kqc_raw_wipe(SEXP bytes);

// Batch decryption of room events (room_events.cpp)
SEXP kqc_room_events_decrypt(SEXP keyring, SEXP content, SEXP room_id, SEXP event_id,
                             SEXP origin_server_ts, SEXP keep_replays);
// The same, the result texts packed in a raw vector (room_events_packed.cpp)
SEXP kqc_room_events_decrypt_packed(SEXP keyring, SEXP content, SEXP room_id, SEXP event_id,
                                    SEXP origin_server_ts);

// A character vector from texts packed in a raw vector (packed_texts.cpp)
SEXP kqc_texts_unpack(SEXP bytes, SEXP start, SEXP size);

// Key export files (recovery_export.cpp)
SEXP kqc_key_export_read(SEXP text, SEXP passphrase, SEXP max_rounds);
SEXP kqc_key_export_write(SEXP keyring, SEXP passphrase, SEXP rounds);

// Server-side key backup (recovery_backup.cpp)
SEXP kqc_backup_key_new();
SEXP kqc_backup_key_read(SEXP text, SEXP base64);
SEXP kqc_backup_key_info(SEXP key);
SEXP kqc_backup_key_text(SEXP key);
SEXP kqc_backup_key_base64(SEXP key);
SEXP kqc_backup_decrypt(SEXP key, SEXP room_ids, SEXP session_ids, SEXP first_indexes,
                        SEXP ephemerals, SEXP ciphertexts, SEXP macs);
SEXP kqc_backup_decrypt_json(SEXP key, SEXP text);
SEXP kqc_backup_encrypt(SEXP keyring, SEXP public_key);

// Secret storage (recovery_storage.cpp)
SEXP kqc_storage_key_from_text(SEXP text, SEXP iv, SEXP mac);
SEXP kqc_storage_key_from_passphrase(SEXP passphrase, SEXP salt, SEXP iterations, SEXP bits,
                                     SEXP max_rounds, SEXP iv, SEXP mac);
SEXP kqc_storage_key_new();
SEXP kqc_storage_key_check(SEXP key);
SEXP kqc_storage_key_text(SEXP key);
SEXP kqc_storage_encrypt(SEXP key, SEXP name, SEXP secret);
SEXP kqc_storage_decrypt(SEXP key, SEXP name, SEXP iv, SEXP ciphertext, SEXP mac);

// Canonical and signed JSON (json.cpp)
SEXP kqc_canonical_json(SEXP x);
SEXP kqc_json_add_signature(SEXP object, SEXP entity, SEXP key_id, SEXP signature);
SEXP kqc_json_signed_text(SEXP x);
SEXP kqc_verify_json(SEXP x, SEXP entity, SEXP key_id, SEXP ed25519_key);

// Whether a text is JSON (json_validity.cpp)
SEXP kqc_json_valid(SEXP text);

#endif
