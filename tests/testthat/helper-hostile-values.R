# Values for the random-argument test. Every value travels as an entry: the
# value, a short label for reports, and for external pointers the kind of
# handle it is ("account", ..., "released:account", ..., "foreign").

entry <- function(value, label, handle = NULL) list(value = value, label = label, handle = handle)

hostile_symbol <- function(symbol) get(symbol, envir = asNamespace("kq.seal"))
hostile_call <- function(symbol, ...) .Call(hostile_symbol(symbol), ...)

# Values that are not what any argument wants, or only just: every R type,
# NA of each type, empty and very long vectors, huge and empty strings,
# text that is not UTF-8, numbers at the edges of the count and message-type
# rules. Made once per session: some are large.
hostile_plain_values <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    latin1 <- "caf\xe9"
    Encoding(latin1) <- "latin1"
    values <- list(
      `NULL` = NULL, `list()` = list(), `list(1)` = list(1), `list(raw)` = list(as.raw(1:32)),
      env = new.env(), closure = function(x) x, builtin = sum, symbol = quote(kq),
      call = quote(f(x)), expression = expression(1), pairlist = pairlist(1),
      `NA` = NA, `NA_integer_` = NA_integer_, `NA_real_` = NA_real_,
      `NA_character_` = NA_character_,
      `NA_complex_` = NA_complex_, `NaN` = NaN, `Inf` = Inf, `-Inf` = -Inf,
      `0` = 0, `-0` = -0, `0.5` = 0.5, `-0.5` = -0.5, `2.5` = 2.5, `-1` = -1, `-1L` = -1L,
      `0L` = 0L, `1L` = 1L, `3` = 3, `TRUE` = TRUE, `FALSE` = FALSE, `1i` = 1i,
      int_max = 2147483647, `2^31` = 2147483648, `-2^31` = -2147483648, `-2^31-1` = -2147483649,
      `1e20` = 1e20, `2^64` = 2^64, double_max = .Machine$double.xmax,
      `raw(0)` = raw(0), `raw 00` = as.raw(0), `raw ff` = as.raw(255), `raw(2)` = as.raw(1:2),
      `character(0)` = character(0), `integer(0)` = integer(0), `logical(0)` = logical(0),
      `double(0)` = double(0), `c("a","b")` = c("a", "b"), `1:2` = 1:2,
      `1:1 (ALTREP)` = 1:1, `deferred "7"` = as.character(7:7), factor = factor("b"),
      matrix = matrix(1:4, 2), data.frame = data.frame(a = 1), classed = structure(1, class = "kq"),
      named = c(a = "x"), empty = "", percent = "%s%d%n%%",
      `xff xfe` = "\xff\xfe", truncated = "ab\xc3", surrogate = "\xed\xa0\x80",
      `above U+10FFFF` = "\xf4\x90\x80\x80", overlong = "\xc0\xaf", latin1 = latin1,
      AAAA = "AAAA", `====` = "====", `A x43` = strrep("A", 43), `A x43 =` = strrep("A", 44),
      `A x42` = strrep("A", 42), `A x44` = strrep("A", 44), `A x86` = strrep("A", 86),
      `space` = " ", json = "{\"a\":1}", emoji = "\U0001F984",
      `1:1e6` = 1:1e6, `raw(1e6)` = as.raw(sample(0:255, 1e6, TRUE)),
      `rep("a",1e5)` = rep("a", 1e5), `str(1e6)` = strrep("A", 1e6),
      `str(e-acute x 1e5)` = strrep("\u00e9", 1e5)
    )
    cache <<- Map(entry, values, names(values))
    cache
  }
})

# Raw vectors of a random length: pickle keys of every length, short and
# empty plaintexts.
random_raw_entry <- function(max = 64L) {
  n <- sample.int(max + 1L, 1L) - 1L
  entry(as.raw(sample(0:255, n, TRUE)), sprintf("raw(%d)", n))
}

live <- function(handle, kind) entry(handle, kind, kind)
released <- function(handle, kind) {
  entry(unserialize(serialize(handle, NULL)), paste0("released ", kind), paste0("released:", kind))
}

# A fixture of live objects and the valid texts they produce, so that calls
# get past the argument checks and reach the routines' later checks and
# their success paths. Rebuilt from time to time by the runner.
hostile_fixture <- function(pickle_key = as.raw(sample(0:255, 32, TRUE))) {
  k <- function(name, ...) hostile_call(paste0(".kqs_", name), ...)
  s <- function(name, ...) hostile_call(paste0(".sas__kqs_sas_", name), ...)
  fx <- list(pickle_key = pickle_key)
  fx$alice <- k("account_new")
  fx$bob <- k("account_new")
  k("account_generate_one_time_keys", fx$bob, 4)
  fx$alice_key <- k("account_identity_keys", fx$alice)$curve25519
  fx$bob_key <- k("account_identity_keys", fx$bob)$curve25519
  fx$ed_key <- k("account_identity_keys", fx$alice)$ed25519
  fx$signed <- charToRaw("{\"signed\":true}")
  fx$signature <- k("account_sign", fx$alice, rawToChar(fx$signed))
  otks <- unlist(k("account_one_time_keys", fx$bob))
  fx$bob_otk <- otks[[1]]
  fx$olm_a <- k("olm_create_outbound", fx$alice, fx$bob_key, otks[[1]])
  first <- k("olm_encrypt", fx$olm_a, charToRaw("first"))
  fx$olm_b <- k("olm_create_inbound", fx$bob, fx$alice_key, first$body)$session
  fx$prekeys <- vapply(otks[-1], function(otk) {
    k("olm_encrypt", k("olm_create_outbound", fx$alice, fx$bob_key, otk), raw(3))$body
  }, "")
  fx$olm_messages <- c(list(first), lapply(1:3, function(i) k("olm_encrypt", fx$olm_a, raw(i))),
                       list(k("olm_encrypt", fx$olm_b, raw(1))))
  fx$outbound <- k("megolm_outbound_new")
  fx$sharing_key <- k("megolm_outbound_info", fx$outbound)$session_key
  # Three messages of the session, and one of another session: its
  # signature does not verify.
  fx$megolm_messages <- c(vapply(1:3, function(i) k("megolm_encrypt", fx$outbound, raw(i)), ""),
                          k("megolm_encrypt", k("megolm_outbound_new"), raw(1)))
  fx$inbound <- k("megolm_inbound_new", fx$sharing_key)
  # Room event contents: a good one, and one whose payload names another room.
  fx$room_events <- vapply(c("!r:x", "!other:x"), function(room) {
    payload <- sprintf('{"type":"t","content":{"body":"b"},"room_id":"%s"}', room)
    sprintf('{"algorithm":"m.megolm.v1.aes-sha2","ciphertext":"%s","session_id":"%s"}',
            k("megolm_encrypt", fx$outbound, charToRaw(payload)),
            k("megolm_outbound_info", fx$outbound)$session_id)
  }, "", USE.NAMES = FALSE)
  fx$device_keys <- sprintf('{"user_id":"@a:x","signatures":{"@a:x":{"ed25519:D":"%s"}}}',
                            k("account_sign", fx$alice, '{"user_id":"@a:x"}'))
  fx$export_key <- k("megolm_inbound_export", fx$inbound)
  fx$sas <- s("new")
  fx$sas_peer <- s("new")
  fx$sas_public <- s("public", fx$sas_peer)
  s("establish", fx$sas, fx$sas_public)
  fx$sas_mac <- s("mac", fx$sas, "input", "info")
  fx$attachment <- hostile_call(".attachment__kqs_attachment_encrypt", as.raw(1:40))
  # A keyring with the inbound session in one room, and three events of
  # that room: two that decrypt, one with a content that is no JSON.
  kc <- function(name, ...) hostile_call(paste0(".kqc_", name), ...)
  fx$keyring <- kc("keyring_new")
  kc("keyring_add", fx$keyring, k("megolm_inbound_pickle", fx$inbound, pickle_key), pickle_key,
     "!room:example.org", fx$alice_key, "", fx$bob_key, 1L)
  listing <- kc("keyring_sessions", fx$keyring)
  fx$keyring_rooms <- listing$room_id
  fx$keyring_ids <- listing$session_id
  session_id <- k("megolm_outbound_info", fx$outbound)$session_id
  payload <- "{\"type\":\"m.room.message\",\"room_id\":\"!room:example.org\",\"content\":{\"body\":\"hi\"}}"
  sealed <- vapply(1:2, function(i) {
    sprintf("{\"algorithm\":\"m.megolm.v1.aes-sha2\",\"session_id\":\"%s\",\"ciphertext\":\"%s\"}",
            session_id, k("megolm_encrypt", fx$outbound, charToRaw(payload)))
  }, "")
  fx$room_events <- list(content = c(sealed, "{"), room_id = rep("!room:example.org", 3),
                         event_id = c("$a", "$b", "$c"), origin_server_ts = c(1, 2, 3))
  # A pickle of every kind, for the unpickle routines.
  fx$pickles <- list(
    account = k("account_pickle", fx$alice, pickle_key),
    olm_session = k("olm_session_pickle", fx$olm_a, pickle_key),
    group_session = k("megolm_outbound_pickle", fx$outbound, pickle_key),
    inbound_session = k("megolm_inbound_pickle", fx$inbound, pickle_key),
    keyring = kc("keyring_pickle", fx$keyring, pickle_key, fx$keyring_rooms, fx$keyring_ids))
  # Recovery: a small key export of the keyring (one round), backup and
  # storage keys, a backup entry and a stored secret.
  fx$export_passphrase <- "pass"
  fx$export <- kc("key_export_write", fx$keyring, fx$export_passphrase, 1)
  fx$backup_key <- kc("backup_key_new")
  fx$backup_key_text <- kc("backup_key_text", fx$backup_key)
  fx$backup_rows <- kc("backup_encrypt", fx$keyring, kc("backup_key_info", fx$backup_key))
  r <- fx$backup_rows
  fx$backup_json <- sprintf(
    '{"rooms":{"%s":{"sessions":{"%s":{"first_message_index":%d,"session_data":{"ephemeral":"%s","ciphertext":"%s","mac":"%s"}}}}}}',
    r$room_id, r$session_id, as.integer(r$first_message_index), r$ephemeral, r$ciphertext, r$mac)
  fx$storage_key <- kc("storage_key_new")
  fx$storage_check <- kc("storage_key_check", fx$storage_key)
  fx$storage_key_text <- kc("storage_key_text", fx$storage_key)
  fx$stored_secret <- kc("storage_encrypt", fx$storage_key, "m.megolm_backup.v1", "secret")
  handles <- list(account = fx$alice, olm_session = fx$olm_a, group_session = fx$outbound,
                  inbound_session = fx$inbound, sas = fx$sas, keyring = fx$keyring,
                  backup_key = fx$backup_key, storage_key = fx$storage_key)
  fx$handle_entries <- c(
    Map(live, handles, names(handles)), Map(released, handles, names(handles)),
    list(entry(methods::new("externalptr"), "foreign externalptr", "foreign"),
         entry(list(handle = fx$alice), "account wrapped in a list")))
  texts <- c(fx$alice_key, fx$ed_key, fx$signature, fx$bob_otk, fx$prekeys[[1]],
             fx$olm_messages[[2]]$body, fx$sharing_key, fx$export_key, fx$megolm_messages[[1]],
             fx$sas_public, fx$sas_mac, fx$attachment$key, fx$attachment$sha256,
             unlist(fx$pickles), fx$export, fx$backup_key_text, fx$storage_key_text)
  fx$text_entries <- Map(entry, texts, rep("fixture text", length(texts)))
  fx
}
