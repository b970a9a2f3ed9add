# Megolm group sessions from R: outbound sessions, their session keys and
# messages, and inbound sessions made from shared or exported keys.

outbound_info <- function(session) kqs("megolm_outbound_info", session)
encrypt_text <- function(session, text) kqs("megolm_encrypt", session, charToRaw(text))
decrypt <- function(inbound, message) kqs("megolm_decrypt", inbound, message)
decrypt_text <- function(inbound, message) rawToChar(decrypt(inbound, message)$plaintext)

# `text` (base64) with the byte at `position` (from 1) XORed with 1.
flip_byte <- function(text, position) {
  bytes <- b64_decode(text)
  bytes[position] <- xor(bytes[position], as.raw(1))
  b64_encode(bytes)
}

test_that("a new outbound session has index 0 and a signed 229-byte key", {
  session <- kqs("megolm_outbound_new")
  info <- outbound_info(session)
  expect_named(info, c("session_id", "session_key", "message_index"))
  expect_identical(info$message_index, 0L)
  expect_identical(nchar(info$session_id), 43L)
  expect_identical(nchar(info$session_key), 306L)
  expect_false(grepl("=", info$session_key, fixed = TRUE))

  key <- b64_decode(info$session_key)
  expect_length(key, 229)
  expect_identical(key[1:5], as.raw(c(2, 0, 0, 0, 0)))
  expect_identical(key[134:165], b64_decode(info$session_id))
  expect_true(kqs("ed25519_verify", info$session_id, key[1:165], b64_encode(key[166:229])))
  expect_identical(outbound_info(session), info)
})

test_that("encrypting moves the index and the key on, never the id", {
  session <- kqs("megolm_outbound_new")
  before <- outbound_info(session)
  first <- encrypt_text(session, "same")
  second <- encrypt_text(session, "same")
  kqs("megolm_encrypt", session, raw(0))
  after <- outbound_info(session)

  expect_identical(after$message_index, 3L)
  expect_identical(b64_decode(after$session_key)[1:5], as.raw(c(2, 0, 0, 0, 3)))
  expect_identical(after$session_id, before$session_id)
  expect_false(identical(first, second))
  expect_false(grepl("=", first, fixed = TRUE))
  expect_identical(b64_decode(first)[1], as.raw(3))
})

test_that("an empty plaintext encrypts to one cipher block", {
  session <- kqs("megolm_outbound_new")
  inbound <- kqs("megolm_inbound_new", outbound_info(session)$session_key)
  message <- kqs("megolm_encrypt", session, raw(0))
  # version, index field (2), ciphertext field header (2), one block, MAC, signature
  expect_length(b64_decode(message), 1 + 2 + 2 + 16 + 8 + 64)
  expect_identical(decrypt(inbound, message), list(plaintext = raw(0), message_index = 0L))
})

test_that("a room's traffic reaches receivers that joined at different indices", {
  room <- kqs("megolm_outbound_new")
  from_start <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  messages <- vapply(0:1, function(i) encrypt_text(room, paste("message", i)), "")
  from_two <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  messages <- c(messages, vapply(2:5, function(i) encrypt_text(room, paste("message", i)), ""))
  restored <- kqs("megolm_inbound_import", kqs("megolm_inbound_export", from_two))

  id <- outbound_info(room)$session_id
  expect_identical(kqs("megolm_inbound_info", from_start),
                   list(session_id = id, first_known_index = 0L))
  expect_identical(kqs("megolm_inbound_info", from_two),
                   list(session_id = id, first_known_index = 2L))
  for (i in 0:5) {
    expect_identical(decrypt(from_start, messages[i + 1]),
                     list(plaintext = charToRaw(paste("message", i)), message_index = i))
  }
  for (receiver in list(from_two, restored)) {
    for (i in 2:5) expect_identical(decrypt_text(receiver, messages[i + 1]), paste("message", i))
    for (i in 0:1) expect_error_message(decrypt(receiver, messages[i + 1]), "megolm decrypt failed")
  }
})

test_that("messages decrypt out of order and as often as asked", {
  room <- kqs("megolm_outbound_new")
  inbound <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  messages <- vapply(0:5, function(i) encrypt_text(room, paste("message", i)), "")
  for (i in c(5, 3, 4, 3, 0)) {
    result <- decrypt(inbound, messages[i + 1])
    expect_identical(rawToChar(result$plaintext), paste("message", i))
    expect_identical(result$message_index, as.integer(i))
  }
})

test_that("foreign and tampered messages fail and leave the session usable", {
  room <- kqs("megolm_outbound_new")
  inbound <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  other <- kqs("megolm_outbound_new")
  message <- encrypt_text(room, "genuine")
  n <- length(b64_decode(message))
  bad <- list(
    foreign = encrypt_text(other, "foreign"),
    mac = flip_byte(message, n - 64),
    signature = flip_byte(message, n),
    ciphertext = flip_byte(message, 8)
  )
  for (case in names(bad)) {
    expect_error_message(decrypt(inbound, bad[[case]]), "megolm decrypt failed")
  }
  expect_identical(decrypt_text(inbound, message), "genuine")
})

test_that("ciphertext text: optional padding, and what is not a message", {
  room <- kqs("megolm_outbound_new")
  inbound <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  # 16 bytes of plaintext make a 109-byte message: "==" when padded.
  message <- encrypt_text(room, strrep("x", 16))
  expect_identical(nchar(message) %% 4L, 2L)
  for (padding in c("=", "==")) {
    expect_identical(decrypt_text(inbound, paste0(message, padding)), strrep("x", 16))
  }

  not_messages <- c(
    padded_thrice = paste0(message, "==="),
    outside_alphabet = paste0(substring(message, 2), "!"),
    leftover_bits = paste0(substring(message, 1, nchar(message) - 1), "/"),
    too_short = "AwgAEgA",
    other_version = flip_byte(message, 1),
    empty = ""
  )
  for (case in names(not_messages)) {
    expect_error_message(decrypt(inbound, not_messages[[case]]), "invalid megolm ciphertext")
  }
})

test_that("export gives the key at the first known index, before and after decrypting", {
  room <- kqs("megolm_outbound_new")
  encrypt_text(room, "skipped")
  inbound <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  exported <- kqs("megolm_inbound_export", inbound)
  expect_identical(nchar(exported), 220L)
  expect_false(grepl("=", exported, fixed = TRUE))
  expect_identical(b64_decode(exported)[1:5], as.raw(c(1, 0, 0, 0, 1)))

  for (i in 1:3) decrypt(inbound, encrypt_text(room, "later"))
  expect_identical(kqs("megolm_inbound_export", inbound), exported)
  imported <- kqs("megolm_inbound_import", exported)
  expect_identical(kqs("megolm_inbound_info", imported), kqs("megolm_inbound_info", inbound))
  expect_identical(kqs("megolm_inbound_export", imported), exported)
})

test_that("each constructor refuses the other form and damaged keys", {
  room <- kqs("megolm_outbound_new")
  shared <- outbound_info(room)$session_key
  exported <- kqs("megolm_inbound_export", kqs("megolm_inbound_new", shared))

  bad_shared <- c(
    export_form = exported,
    signature_byte = flip_byte(shared, 200),
    index_byte = flip_byte(shared, 5),
    padding = paste0(shared, "="),
    outside_alphabet = sub("^.", "*", shared),
    truncated = substring(shared, 1, 302),
    empty = ""
  )
  for (case in names(bad_shared)) {
    expect_error_message(kqs("megolm_inbound_new", bad_shared[[case]]),
                         "invalid session_key base64")
  }
  bad_exported <- c(
    sharing_form = shared,
    version_byte = flip_byte(exported, 1),
    padding = paste0(substring(exported, 1, 219), "A="),
    truncated = substring(exported, 1, 216)
  )
  for (case in names(bad_exported)) {
    expect_error_message(kqs("megolm_inbound_import", bad_exported[[case]]),
                         "invalid exported session_key base64")
  }
})

test_that("indices above R's integer range come back exactly, as doubles", {
  exported <- kqs("megolm_inbound_export",
                  kqs("megolm_inbound_new", outbound_info(kqs("megolm_outbound_new"))$session_key))
  with_index <- function(index_bytes) {
    bytes <- b64_decode(exported)
    bytes[2:5] <- as.raw(index_bytes)
    kqs("megolm_inbound_info", kqs("megolm_inbound_import", b64_encode(bytes)))$first_known_index
  }
  expect_identical(with_index(c(0x7f, 0xff, 0xff, 0xff)), 2147483647L)
  expect_identical(with_index(c(0x80, 0, 0, 0)), 2147483648)
  expect_identical(with_index(c(0xff, 0xff, 0xff, 0xff)), 4294967295)
})

test_that("arguments are checked in the routine table's order", {
  room <- kqs("megolm_outbound_new")
  inbound <- kqs("megolm_inbound_new", outbound_info(room)$session_key)

  for (name in c("megolm_inbound_new", "megolm_inbound_import")) {
    expect_error_message(kqs(name, c("a", "b")), "'session_key' is expected to be a scalar.")
    expect_error_message(kqs(name, NULL), "'session_key' is expected to be a scalar.")
  }
  expect_error_message(decrypt(1, c("a", "b")), "'ciphertext_b64' is expected to be a scalar.")
  expect_error_message(decrypt("x", "AAAA"), "expected externalptr")
  expect_error_message(kqs("megolm_encrypt", "x", "y"), "expected externalptr")
  expect_error_message(kqs("megolm_encrypt", room, "text"), "expected raw vector")
  expect_error_message(kqs("megolm_encrypt", room, list(as.raw(1))), "expected raw vector")
  for (name in c("megolm_outbound_info", "megolm_inbound_info", "megolm_inbound_export")) {
    expect_error_message(kqs(name, 1), "expected externalptr")
  }
})

test_that("handles of the other kind are refused and released handles fail", {
  room <- kqs("megolm_outbound_new")
  inbound <- kqs("megolm_inbound_new", outbound_info(room)$session_key)
  expect_error_message(outbound_info(inbound), "expected a kq.seal::GroupSession handle")
  expect_error_message(kqs("megolm_inbound_info", room),
                       "expected a kq.seal::InboundGroupSession handle")
  expect_error_message(decrypt(room, "AAAA"), "expected a kq.seal::InboundGroupSession handle")
  expect_identical(attr(room, "@"), as.name("@"))

  expect_error_message(outbound_info(released_copy(room)),
                       internal_failure("kqs_megolm_outbound_info"))
  expect_error_message(kqs("megolm_encrypt", released_copy(room), raw(1)),
                       internal_failure("kqs_megolm_encrypt"))
  expect_error_message(decrypt(released_copy(inbound), encrypt_text(room, "x")),
                       internal_failure("kqs_megolm_decrypt"))
  expect_error_message(kqs("megolm_inbound_export", released_copy(inbound)),
                       internal_failure("kqs_megolm_inbound_export"))
})
