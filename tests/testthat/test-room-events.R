test_that("an archive decrypts event by event, in input order, whatever fails", {
  a <- room_archive()
  out <- decrypt_room_events(a$events, a$keyring)
  expect_named(out, c("event_id", "room_id", "sender", "origin_server_ts", "session_id",
                      "message_index", "type", "content", "body", "error", "replayed"))
  expect_identical(out$event_id, vapply(a$events, `[[`, "", "event_id"))
  expect_identical(out$body, vapply(a$expected, `[[`, "", "body"))
  expect_identical(out$error, vapply(a$expected, `[[`, "", "error"))
  decrypted <- is.na(out$error)
  expect_identical(out$message_index[decrypted],
                   as.double(vapply(a$expected, `[[`, 0L, "index"))[decrypted])
  expect_true(all(is.na(out$message_index[!decrypted])))
  expect_identical(which(out$replayed), a$replay)
  expect_identical(unique(Encoding(out$body[decrypted])), "UTF-8")
  expect_identical(unique(out$type[decrypted]), "m.room.message")
  expect_identical(jsonlite::parse_json(out$content[decrypted][[1]])$msgtype, "m.text")
  expect_identical(out$session_id, vapply(a$events, function(e) e$content$session_id, ""))
})

test_that("the three input forms give the same result", {
  a <- room_archive()
  events <- a$events[1:40]
  expected <- decrypt_room_events(events, a$keyring)
  frame <- archive_frame(events)
  listed <- frame
  listed$content <- lapply(events, `[[`, "content")
  json <- as.character(jsonlite::toJSON(events, auto_unbox = TRUE, digits = NA))
  expect_identical(decrypt_room_events(frame, a$keyring), expected)
  expect_identical(decrypt_room_events(listed, a$keyring), expected)
  expect_identical(decrypt_room_events(json, a$keyring), expected)
})

test_that("events without ids, rooms or timestamps still get a row each", {
  a <- room_archive()
  bare <- lapply(a$events[1:5], function(e) list(content = e$content))
  bare[[6]] <- list(content = list(algorithm = "m.olm.v1.curve25519-aes-sha2"))
  bare[[7]] <- list(content = "{not json")
  out <- decrypt_room_events(bare, a$keyring)
  expect_identical(nrow(out), 7L)
  # Without a room id no session is found: sessions belong to rooms.
  expect_identical(out$error[1:5], rep("kq_seal_error_unknown_session", 5))
  expect_identical(out$error[6:7], c("kq_seal_error_not_megolm", "kq_seal_error_bad_content"))
  expect_identical(nrow(decrypt_room_events(list(), a$keyring)), 0L)
})

test_that("chunked runs find the same replays as one call", {
  skip_if_not_installed("progressr")
  a <- room_archive()
  one <- decrypt_room_events(a$events, a$keyring)
  expect_identical(decrypt_room_events(a$events, a$keyring, chunk_size = 7), one)
})

test_that("a worker's packed result makes exactly the columns of the text routine", {
  # The archive's outcomes, plus bodies that are no stretch of the content
  # text (escapes) and a cleartext relation that rewrites the content.
  a <- room_archive()
  room <- megolm_outbound_new()
  key <- pickle_key()
  keys <- unpickle(pickle(a$keyring, key), key, "keyring")
  keyring_add(keys, megolm_inbound_new(megolm_outbound_info(room)$session_key), "!c:x")
  seal <- function(payload, relation = NULL) {
    content <- list(algorithm = "m.megolm.v1.aes-sha2", sender_key = "",
                    session_id = megolm_outbound_info(room)$session_id,
                    ciphertext = megolm_encrypt(room, payload))
    content[["m.relates_to"]] <- relation
    as.character(jsonlite::toJSON(content, auto_unbox = TRUE))
  }
  extra <- c(seal('{"type":"t","room_id":"!c:x","content":{"body":"tab\\tand \\u00e9"}}'),
             seal('{"type":"t","room_id":"!c:x","content":{"body":"b","n":1}}',
                  list(rel_type = "m.thread", event_id = "$root")),
             seal('{"type":"t","room_id":"!c:x","content":{"n":1}}'),
             # A NUL, which R strings cannot hold: the body is left out, or
             # in the type, the payload is refused; the other events decrypt.
             seal('{"type":"t","room_id":"!c:x","content":{"body":"a\\u0000b"}}'),
             seal('{"type":"t\\u0000","room_id":"!c:x","content":{"body":"b"}}'))
  columns <- list(content = c(archive_frame(a$events)$content, extra),
                  room_id = c(vapply(a$events, `[[`, "", "room_id"), rep("!c:x", 5)),
                  event_id = c(vapply(a$events, `[[`, "", "event_id"), paste0("$x", 1:5)),
                  origin_server_ts = c(vapply(a$events, `[[`, 0, "origin_server_ts"), 1:5))
  expected <- decrypt_columns(keys$handle, columns)
  extra_rows <- length(a$events) + 1:5
  expect_identical(expected$body[extra_rows], c("tab\tand \u00e9", "b", NA, NA, NA))
  expect_identical(expected$error[extra_rows], c(NA, NA, NA, NA, "bad_payload"))
  expect_identical(expected$content[extra_rows[4]], '{"body":"a\\u0000b"}')
  expect_identical(jsonlite::parse_json(expected$content[[length(a$events) + 2]])[["m.relates_to"]],
                   list(rel_type = "m.thread", event_id = "$root"))
  part <- .Call(.kqc_room_events_decrypt_packed$address, keys$handle, columns$content,
                columns$room_id, columns$event_id, columns$origin_server_ts)
  n <- length(columns$content)
  # Unpacked in two chunks of rows, as the parent does with two workers.
  rows <- list(seq(1, n, by = 2), seq(2, n, by = 2))
  halves <- lapply(rows, function(r) {
    texts <- c("session_id", "type", "content", "body", "error")
    spans <- unlist(lapply(seq_along(texts) - 1L, function(j) j * n + r))
    list(bytes = part$bytes, start = part$start[spans], size = part$size[spans],
         message_index = part$message_index[r], replayed = part$replayed[r])
  })
  expect_identical(unpack_parts(halves, rows, n), expected)
})

test_that("packed texts become strings only when every span is sound", {
  bytes <- charToRaw("caf\u00e9 au lait")
  unpack <- function(start, size, b = bytes) .Call(.kqc_texts_unpack$address, b, start, size)
  out <- unpack(c(0, 6, 0, 13), c(5, 7, -1, 0))
  expect_identical(out, c("caf\u00e9", "au lait", NA, ""))
  expect_identical(Encoding(out[[1]]), "UTF-8")
  refused <- list(
    list(c(0, 6), 5, "start and size differ in length"),
    list(10, 5, "a text runs past the bytes"),
    list(-1, 2, "a text runs past the bytes"),
    list(14, 0, "a text runs past the bytes"),
    list(6, 8, "a text runs past the bytes"),
    list(3, 1, "a text is not valid UTF-8"),  # half of the two bytes of e-acute
    list(0, 2, "a text holds a NUL byte", as.raw(c(0x61, 0))))
  for (case in refused) {
    b <- if (length(case) > 3) case[[4]] else bytes
    expect_error(unpack(case[[1]], case[[2]], b), case[[3]], fixed = TRUE, info = case[[3]])
  }
})

test_that("events are grouped by their top-level session id, not a nested one", {
  # Workers each get whole sessions: an id inside a relation (before or
  # after the real one), inside a string or in an array's object must not
  # send an event to another session's worker.
  cases <- c(
    S1 = '{"algorithm":"m.megolm.v1.aes-sha2","ciphertext":"x","session_id":"S1"}',
    S2 = '{"m.relates_to":{"session_id":"F","rel_type":"m.thread"},"session_id":"S2"}',
    S3 = '{"session_id" : "S3","m.relates_to":{"session_id":"F"}}',
    S4 = '{"body":"\\"session_id\\":\\"F\\"","session_id":"S4"}',
    S5 = '{"a":[{"session_id":"F"}],"session_id":"S5"}',
    ` ` = '{"m.relates_to":{"session_id":"F"}}',
    ` ` = '{"session_id":1}',
    ` ` = 'not json "session_id"'
  )
  expect_identical(content_session_ids(unname(cases)), trimws(names(cases)))
})

test_that("workers of a multisession plan give exactly the sequential result", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  a <- room_archive()
  sequential <- decrypt_room_events(a$events, a$keyring, chunk_size = 20)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(decrypt_room_events(a$events, a$keyring, chunk_size = 20), sequential)
  # Several chunks were made, each with whole sessions.
  chunks <- session_chunks(vapply(a$events, function(e) e$content$session_id, ""), 2, 20)
  expect_gt(length(chunks), 1L)
  expect_identical(sort(unlist(chunks)), seq_along(a$events))
})

test_that("an archive file is decrypted chunk by chunk to a callback and a CSV file", {
  a <- room_archive()
  path <- tempfile(fileext = ".ndjson")
  csv <- tempfile(fileext = ".csv")
  on.exit(unlink(c(path, csv)), add = TRUE)
  lines <- vapply(a$events, function(e) {
    as.character(jsonlite::toJSON(e, auto_unbox = TRUE, digits = NA))
  }, "")
  writeLines(c(lines[1:100], "", lines[-(1:100)]), path)
  chunks <- list()
  n <- decrypt_room_archive(path, a$keyring, callback = function(chunk, i) {
    chunks[[i]] <<- chunk
  }, csv = csv, chunk_size = 50)
  expect_identical(n, length(a$events))
  expect_true(all(vapply(chunks, nrow, 0L) <= 50L))
  whole <- do.call(rbind, chunks)
  rownames(whole) <- NULL
  expect_identical(whole, decrypt_room_events(a$events, a$keyring))
  written <- utils::read.csv(csv, encoding = "UTF-8", stringsAsFactors = FALSE)
  expect_identical(written$event_id, whole$event_id)
  expect_identical(enc2utf8(written$body), whole$body)
})

test_that("bad arguments are refused before anything is decrypted", {
  a <- room_archive()
  cases <- list(
    list(quote(decrypt_room_events(42, a$keyring)), "kq_seal_error_argument"),
    list(quote(decrypt_room_events("[1,", a$keyring)), "kq_seal_error_argument"),
    list(quote(decrypt_room_events(list(list(content = list(), room_id = 5)), a$keyring)),
         "kq_seal_error_argument"),
    list(quote(decrypt_room_events(a$events, megolm_outbound_new())), "kq_seal_error_argument"),
    list(quote(decrypt_room_events(a$events, a$keyring, 1)), "kq_seal_error_argument"),
    list(quote(decrypt_room_events(a$events, a$keyring, chunk_size = 0)),
         "kq_seal_error_argument"),
    list(quote(decrypt_room_archive(tempfile(), a$keyring)), "kq_seal_error_argument"),
    list(quote(decrypt_room_events(a$events, unserialize(serialize(a$keyring, NULL)))),
         "kq_seal_error_released"))
  for (case in cases) expect_error(eval(case[[1]]), class = case[[2]], info = deparse(case[[1]]))
})
