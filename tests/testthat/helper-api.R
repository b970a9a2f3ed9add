# Valid arguments for every exported function that takes any, with the kind
# of each argument: the table behind the argument-error test (test-api.R).

api_fixture <- function() {
  alice <- account_new()
  bob <- account_new()
  account_generate_one_time_keys(bob, 1)
  bob_otk <- account_one_time_keys(bob)[[1]]
  alice_ids <- account_identity_keys(alice)
  bob_ids <- account_identity_keys(bob)
  to_bob <- olm_outbound_new(alice, bob_ids$curve25519, bob_otk)
  first <- olm_encrypt(to_bob, "hello")
  room <- megolm_outbound_new()
  reader <- megolm_inbound_new(megolm_outbound_info(room)$session_key)
  sas <- sas_new()
  sealed <- attachment_encrypt(as.raw(1:10))
  keyring <- megolm_keyring()
  keyring_add(keyring, reader, "!r")
  events <- list(list(event_id = "$e", room_id = "!r", content = list(
    algorithm = "m.megolm.v1.aes-sha2", session_id = megolm_outbound_info(room)$session_id,
    ciphertext = megolm_encrypt(room, "{}"))))
  archive <- tempfile(fileext = ".ndjson")
  writeLines(as.character(jsonlite::toJSON(events[[1]], auto_unbox = TRUE)), archive)
  established <- sas_new()
  sas_establish(established, sas_public_key(sas_new()))
  backup <- backup_key_new()
  storage <- secret_storage_key_new()
  store <- if (store_functions_testable()) crypto_store(tempfile(fileext = ".sqlite"), as.raw(0:31))
  list(keyring = keyring, backup = backup, storage = storage, store = store,
       export = write_key_export(keyring, "p", rounds = 1),
       backup_body = backup_encrypt(keyring, backup$public_key),
       stored = secret_storage_encrypt("s", storage, "m.x"), events = events, archive = archive,
       alice = alice, bob = bob, bob_otk = bob_otk, alice_ids = alice_ids, bob_ids = bob_ids,
       to_bob = to_bob, first = first, room = room, reader = reader, sas = sas,
       sealed = sealed, established = established, signature = account_sign(alice, "{}"),
       ciphertext = megolm_encrypt(room, "room"), key = as.raw(0:31))
}

# The store functions need DBI and RSQLite.
store_functions_testable <- function() {
  requireNamespace("DBI", quietly = TRUE) && requireNamespace("RSQLite", quietly = TRUE)
}
store_function_names <- function(names) grepl("^(crypto_store|store_)", names)

# One row per exported function: its valid arguments and their kinds.
api_table <- function(fx) {
  row <- function(fn, args, kinds) list(fn = fn, args = args, kinds = kinds)
  a <- list(account = fx$alice)
  account <- c(account = "kq_account")
  c(api_store_rows(fx, row), list(
    row("account_identity_keys", a, account),
    row("account_generate_one_time_keys", c(a, n = 1), c(account, n = "count")),
    row("account_one_time_keys", a, account),
    row("account_mark_published", a, account),
    row("account_generate_fallback_key", a, account),
    row("account_sign", c(a, message = "{}"), c(account, message = "text")),
    row("attachment_encrypt", list(data = as.raw(1:3)), c(data = "bytes")),
    row("attachment_decrypt", unclass(fx$sealed)[c("data", "key", "iv", "sha256")],
        c(data = "bytes", key = "text", iv = "text", sha256 = "text")),
    row("ed25519_verify",
        list(public_key = fx$alice_ids$ed25519, message = "{}", signature = fx$signature),
        c(public_key = "text", message = "bytes", signature = "text")),
    row("curve25519_is_valid", list(public_key = fx$bob_otk), c(public_key = "text")),
    row("megolm_inbound_new", list(session_key = megolm_outbound_info(fx$room)$session_key),
        c(session_key = "text")),
    row("megolm_inbound_import", list(session_key = megolm_inbound_export(fx$reader)),
        c(session_key = "text")),
    row("megolm_inbound_export", list(session = fx$reader), c(session = "kq_megolm_inbound")),
    row("megolm_inbound_info", list(session = fx$reader), c(session = "kq_megolm_inbound")),
    row("megolm_decrypt", list(session = fx$reader, ciphertext = fx$ciphertext),
        c(session = "kq_megolm_inbound", ciphertext = "text")),
    row("megolm_outbound_info", list(session = fx$room), c(session = "kq_megolm_outbound")),
    row("megolm_encrypt", list(session = fx$room, plaintext = "x"),
        c(session = "kq_megolm_outbound", plaintext = "bytes")),
    row("olm_outbound_new",
        c(a, identity_key = fx$bob_ids$curve25519, one_time_key = fx$bob_otk),
        c(account, identity_key = "text", one_time_key = "text")),
    row("olm_inbound_new",
        list(account = fx$bob, identity_key = fx$alice_ids$curve25519, body = fx$first$body),
        c(account, identity_key = "text", body = "text")),
    row("olm_encrypt", list(session = fx$to_bob, plaintext = "x"),
        c(session = "kq_olm_session", plaintext = "bytes")),
    row("olm_decrypt", list(session = fx$to_bob, type = 1L, body = "AwoA"),
        c(session = "kq_olm_session", type = "type", body = "text")),
    row("pickle", list(x = fx$alice, key = fx$key), c(x = "kq_account", key = "pickle_key")),
    row("unpickle", list(text = pickle(fx$alice, fx$key), key = fx$key, kind = "account"),
        c(text = "text", key = "pickle_key", kind = "choice")),
    row("sas_public_key", list(sas = fx$sas), c(sas = "kq_sas")),
    row("sas_establish", list(sas = fx$sas, public_key = sas_public_key(sas_new())),
        c(sas = "kq_sas", public_key = "text")),
    row("sas_bytes", list(sas = fx$sas, info = "i"), c(sas = "kq_sas", info = "text")),
    row("sas_mac", list(sas = fx$sas, input = "k", info = "i"),
        c(sas = "kq_sas", input = "text", info = "text")),
    row("sas_verify_mac", list(sas = fx$sas, input = "k", info = "i", mac = "m"),
        c(sas = "kq_sas", input = "text", info = "text", mac = "text")),
    row("sas_commitment", list(public_key = sas_public_key(fx$sas), canonical_start = "{}"),
        c(public_key = "text", canonical_start = "text")),
    row("sas_emoji", list(bytes = as.raw(1:6)), c(bytes = "sas_bytes")),
    row("sas_decimals", list(bytes = as.raw(1:6)), c(bytes = "sas_bytes")),
    row("kq_secret", list(x = "s"), c(x = "secret")),
    row("megolm_message_info", list(ciphertext = fx$ciphertext), c(ciphertext = "text")),
    row("olm_message_info", list(type = fx$first$type, body = fx$first$body),
        c(type = "type", body = "text")),
    row("room_key_content", list(outbound = fx$room, room_id = "!r:x", shared_history = TRUE),
        c(outbound = "kq_megolm_outbound", room_id = "text")),
    row("megolm_encrypt_event",
        list(session = fx$room, room_id = "!r:x", type = "m.room.message", content = list(a = 1)),
        c(session = "kq_megolm_outbound", room_id = "text", type = "text", content = "object")),
    row("megolm_decrypt_event",
        list(session = fx$reader, content = megolm_encrypt_event(fx$room, "!r:x", "t", "{}"),
             room_id = "!r:x", as = "json"),
        c(session = "kq_megolm_inbound", content = "received", room_id = "text")),
    row("olm_encrypt_event",
        list(session = fx$to_bob, account = fx$alice, sender = "@a:x", recipient = "@b:x",
             recipient_keys = fx$bob_ids, type = "m.dummy", content = "{}"),
        c(session = "kq_olm_session", account = "kq_account", sender = "text",
          recipient = "text", recipient_keys = "device_keys", type = "text", content = "object")),
    row("olm_decrypt_event",
        list(account = fx$bob, sessions = list(fx$to_bob), content = list(algorithm = "x"),
             sender = "@a:x", recipient = "@b:x"),
        c(account = "kq_account", sessions = "sessions", content = "received", sender = "text",
          recipient = "text")),
    row("keyring_add", list(keyring = fx$keyring, session = fx$reader, room_id = "!r"),
        c(keyring = "kq_keyring", session = "kq_megolm_inbound", room_id = "text")),
    row("keyring_sessions", list(keyring = fx$keyring), c(keyring = "kq_keyring")),
    row("decrypt_room_events", list(events = fx$events, keyring = fx$keyring),
        c(events = "events", keyring = "kq_keyring")),
    row("decrypt_room_archive",
        list(files = fx$archive, keyring = fx$keyring, callback = function(chunk, i) NULL),
        c(files = "paths", keyring = "kq_keyring")),
    row("canonical_json", list(x = "{}"), c(x = "json")),
    row("sign_json", c(a, x = "{}", user_id = "@a:x", device_id = "D"),
        c(account, x = "json", user_id = "text", device_id = "text")),
    row("verify_json", list(x = "{}", user_id = "@a:x", device_id = "D",
                            ed25519_key = fx$alice_ids$ed25519),
        c(x = "json", user_id = "text", device_id = "text", ed25519_key = "text")),
    row("keys_upload_body", c(a, user_id = "@a:x", device_id = "D"),
        c(account, user_id = "text", device_id = "text")),
    row("sas_bytes_info", list(start_user = "@a:x", start_device = "A", start_key = "k",
                               accept_user = "@b:x", accept_device = "B", accept_key = "l",
                               transaction_id = "t"),
        c(start_user = "text", start_device = "text", start_key = "text",
          accept_user = "text", accept_device = "text", accept_key = "text",
          transaction_id = "text")),
    row("sas_mac_keys", list(sas = fx$established, keys = list(`ed25519:A` = "k"),
                             sender_user = "@a:x", sender_device = "A", receiver_user = "@b:x",
                             receiver_device = "B", transaction_id = "t"),
        c(sas = "kq_sas", keys = "key_map", sender_user = "text", sender_device = "text",
          receiver_user = "text", receiver_device = "text", transaction_id = "text")),
    row("sas_mac_info", list(sender_user = "@a:x", sender_device = "A", receiver_user = "@b:x",
                             receiver_device = "B", transaction_id = "t", key_id = "KEY_IDS"),
        c(sender_user = "text", sender_device = "text", receiver_user = "text",
          receiver_device = "text", transaction_id = "text", key_id = "text")),
    row("read_key_export", list(x = fx$export, passphrase = "p"),
        c(x = "text", passphrase = "text")),
    row("write_key_export", list(keyring = fx$keyring, passphrase = "p", rounds = 1),
        c(keyring = "kq_keyring", passphrase = "text")),
    row("backup_key", list(text = format(fx$backup)), c(text = "text")),
    row("backup_key_matches", list(key = fx$backup, auth_data = list(public_key = "k")),
        c(key = "kq_backup_key", auth_data = "object")),
    row("backup_decrypt", list(room_keys = fx$backup_body, key = fx$backup),
        c(room_keys = "backup", key = "kq_backup_key")),
    row("backup_encrypt", list(session = fx$keyring, public_key = fx$backup$public_key),
        c(session = "kq_keyring", public_key = "text")),
    row("secret_storage_key", list(key_description = fx$storage$description,
                                   recovery_key = format(fx$storage)),
        c(key_description = "object")),
    # `name` may be NULL; its refusals are tested with the function.
    row("secret_storage_key_new", list(name = "k"), character()),
    row("secret_storage_encrypt", list(secret = "s", key = fx$storage, name = "m.x"),
        c(secret = "text", key = "kq_secret_storage_key", name = "text")),
    row("secret_storage_decrypt", list(encrypted = fx$stored, key = fx$storage, name = "m.x"),
        c(encrypted = "object", key = "kq_secret_storage_key", name = "text"))
  ))
}

# The store functions' rows, with the arguments they check themselves (the
# rest they hand to the functions they follow).
api_store_rows <- function(fx, row) {
  if (is.null(fx$store)) return(list())
  s <- list(store = fx$store)
  store <- c(store = "store")
  session_id <- megolm_outbound_info(fx$room)$session_id
  list(
    row("crypto_store", list(db = tempfile(fileext = ".sqlite"), pickle_key = fx$key),
        c(db = "db", pickle_key = "pickle_key")),
    row("store_close", s, store),
    row("store_transaction", c(s, expr = 1), store),
    row("store_save_account", c(s, account = list(fx$alice)), c(store, account = "kq_account")),
    row("store_load_account", s, store),
    row("store_save_olm_session", c(s, session = list(fx$to_bob), peer_key = fx$bob_ids$curve25519),
        c(store, session = "kq_olm_session", peer_key = "text")),
    row("store_load_olm_sessions", c(s, peer_key = fx$bob_ids$curve25519),
        c(store, peer_key = "text")),
    row("store_olm_sessions", s, store),
    row("store_save_inbound_session", c(s, session = list(fx$reader), room_id = "!r"),
        c(store, session = "kq_megolm_inbound", room_id = "text")),
    row("store_import_keys", c(s, keyring = list(fx$keyring)), c(store, keyring = "kq_keyring")),
    row("store_keyring", s, store),
    row("store_load_inbound_session", c(s, room_id = "!r", session_id = session_id),
        c(store, room_id = "text", session_id = "text")),
    row("store_inbound_sessions", s, store),
    row("store_save_outbound_session", c(s, session = list(fx$room), room_id = "!r"),
        c(store, session = "kq_megolm_outbound", room_id = "text")),
    row("store_load_outbound_session", c(s, room_id = "!r"), c(store, room_id = "text")),
    row("store_outbound_sessions", s, store),
    row("store_decrypt_room_events", c(s, events = list(fx$events)), c(store, events = "events")),
    row("store_mark_seen", c(s, room_id = "!r", session_id = session_id, message_index = 0,
                             event_id = "$e"),
        c(store, room_id = "texts", session_id = "texts", message_index = "indices",
          event_id = "texts")),
    row("store_seen_messages", s, store),
    row("store_olm_decrypt_event", c(s, content = list(list(algorithm = "x")), sender = "@a:x",
                                     recipient = "@b:x"),
        c(store, content = "received")),
    row("store_olm_encrypt_event", c(s, sender = "@a:x", recipient = "@b:x",
                                     recipient_keys = list(fx$bob_ids), type = "m.dummy",
                                     content = "{}"),
        c(store, recipient_keys = "device_keys")),
    row("store_olm_outbound_new", c(s, identity_key = fx$bob_ids$curve25519,
                                    one_time_key = fx$bob_otk),
        c(store, identity_key = "text", one_time_key = "text")),
    row("store_megolm_encrypt_event", c(s, room_id = "!r", type = "t", content = "{}"),
        c(store, room_id = "text")))
}

# Bad values by argument kind, each with the class it must raise. Objects
# get a released copy of the valid one and an object of another kind.
api_bad_values <- function(kind, valid, fx) {
  arg <- "kq_seal_error_argument"
  bad <- function(label, value, class = arg) list(label = label, value = value, class = class)
  texts <- list(bad("NA", NA_character_), bad("factor", factor("x")), bad("number", 1),
                bad("length 2", c("a", "b")), bad("NULL", NULL), bad("list", list("a")),
                bad("bytes that are not UTF-8", as.raw(c(0x63, 0xff))))
  switch(kind,
    text = texts,
    bytes = texts[c(1:6)],
    count = list(bad("NA", NA_real_), bad("factor", factor("1")), bad("text", "3"),
                 bad("length 2", c(1, 2)), bad("negative", -1), bad("fraction", 2.5),
                 bad("logical", TRUE)),
    type = list(bad("NA", NA_integer_), bad("text", "1"), bad("length 2", c(0, 1)),
                bad("unknown type", 2)),
    pickle_key = list(bad("31 bytes", as.raw(1:31)), bad("text", "key"), bad("NA", NA)),
    choice = list(bad("unknown kind", "sas"), bad("NA", NA_character_), bad("number", 1)),
    sas_bytes = list(bad("5 bytes", as.raw(1:5)), bad("text", "abcdef"), bad("NA", NA)),
    secret = list(bad("number", 1), bad("NULL", NULL)),
    object = list(bad("NA", NA_character_), bad("number", 1), bad("array text", "[1]"),
                  bad("not JSON", "{x"), bad("unnamed list", list("a")), bad("NULL", NULL)),
    # A received content: text that is not JSON is a bad message, not a bad argument.
    received = list(bad("NA", NA_character_), bad("number", 1), bad("unnamed list", list("a")),
                    bad("NULL", NULL)),
    device_keys = list(bad("text", "x"), bad("no ed25519", list(curve25519 = "k")),
                       bad("NULL", NULL)),
    sessions = list(bad("text", "x"), bad("list of text", list("x")),
                    bad("released", list(unserialize(serialize(fx$to_bob, NULL))),
                        "kq_seal_error_released")),
    events = list(bad("number", 42), bad("NULL", NULL), bad("NA", NA_character_),
                  bad("a JSON object", "{\"a\":1}"), bad("text that is not JSON", "[1,")),
    paths = list(bad("number", 1), bad("NA", NA_character_), bad("none", character())),
    backup = list(bad("number", 42), bad("NULL", NULL), bad("NA", NA_character_),
                  bad("no rooms", "{\"a\":1}"), bad("not JSON", "[1,")),
    key_map = list(bad("unnamed", list("k")), bad("NA", NA_character_), bad("number", 1)),
    json = list(bad("NA", NA_character_), bad("bytes that are not UTF-8", as.raw(c(0x22, 0xff)))),
    store = list(bad("another kind", fx$sas), bad("text", "x"), bad("NULL", NULL)),
    db = list(bad("number", 1), bad("NULL", NULL), bad("NA", NA_character_)),
    texts = list(bad("NA", NA_character_), bad("number", 1), bad("factor", factor("x")),
                 bad("NULL", NULL)),
    indices = list(bad("negative", -1), bad("text", "1"), bad("NA", NA_real_)),
    # An object argument: the class names the object's kind.
    list(bad("released", unserialize(serialize(valid, NULL)), "kq_seal_error_released"),
         bad("another kind", if (kind == "kq_sas") fx$alice else fx$sas),
         bad("text", "x"), bad("bare handle", valid$handle))
  )
}
