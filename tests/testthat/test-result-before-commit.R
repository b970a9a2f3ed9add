# Routines that use up state (a one-time key, a message key, a chain or
# ratchet step) build their R result before the engine commits, so that a
# failure to allocate the result leaves the objects as they were. A child R
# process loads the library with KQS_TEST_FAIL_ALLOCATION set (see
# src/binding/allocation_fault.h), which makes the last allocation of each
# named routine's result fail as an exhausted R allocator does; the child
# reports each failed call's error and whether the object's pickle changed.

# Runs `lines` in a child R process with the routines' helpers loaded,
# `objects` as its first argument and the allocations `faults` names made to
# fail; returns what the child saved to its second argument.
run_failing_allocations <- function(objects, lines, faults) {
  args <- tempfile(fileext = ".rds")
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  saveRDS(objects, args)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("for (f in list.files(%s, '^helper-routines', full.names = TRUE)) source(f)",
            deparse(normalizePath(test_path()))),
    lines), script)
  log <- system2(file.path(R.home("bin"), "Rscript"), c(script, args, out), stdout = TRUE,
                 stderr = TRUE, env = paste0("KQS_TEST_FAIL_ALLOCATION=", faults))
  expect_true(file.exists(out), info = paste(log, collapse = "\n"))
  readRDS(out)
}

child_script <- c(
  "objects <- readRDS(commandArgs(TRUE)[[1]])",
  "key <- objects$key",
  "attempt <- function(call) tryCatch({ call; 'returned' }, error = conditionMessage)",
  "unchanged <- function(pickle, handle, call) {",
  "  error <- attempt(call)",
  "  list(error = error, unchanged = identical(kqs(pickle, handle, key), objects$pickles[[pickle]]))",
  "}",
  "bob <- kqs('account_unpickle', objects$bob, key)",
  "sender <- kqs('olm_session_unpickle', objects$sender, key)",
  "receiver <- kqs('olm_session_unpickle', objects$receiver, key)",
  "group <- kqs('megolm_outbound_unpickle', objects$group, key)",
  "objects$pickles <- list(account_pickle = kqs('account_pickle', bob, key),",
  "                        olm_session_pickle = NULL, megolm_outbound_pickle = kqs('megolm_outbound_pickle', group, key))",
  "r <- list()",
  "r$create_inbound <- unchanged('account_pickle', bob,",
  "  kqs('olm_create_inbound', bob, objects$alice_curve25519, objects$pre_key))",
  "objects$pickles$olm_session_pickle <- kqs('olm_session_pickle', sender, key)",
  "r$olm_encrypt <- unchanged('olm_session_pickle', sender, kqs('olm_encrypt', sender, charToRaw('hi')))",
  "objects$pickles$olm_session_pickle <- kqs('olm_session_pickle', receiver, key)",
  "r$olm_decrypt <- unchanged('olm_session_pickle', receiver,",
  "  kqs('olm_decrypt', receiver, 1L, objects$normal))",
  "r$megolm_encrypt <- unchanged('megolm_outbound_pickle', group,",
  "  kqs('megolm_encrypt', group, charToRaw('to the room')))",
  "r$fallback_key <- unchanged('account_pickle', bob, kqs('account_fallback_key', bob))",
  "saveRDS(r, commandArgs(TRUE)[[2]])"
)

test_that("a result that cannot be allocated leaves account and sessions as they were", {
  key <- as.raw(1:32)
  alice <- kqs("account_new")
  bob <- kqs("account_new")
  kqs("account_generate_one_time_keys", bob, 1L)
  alice_curve25519 <- kqs("account_identity_keys", alice)$curve25519
  sender <- kqs("olm_create_outbound", alice, kqs("account_identity_keys", bob)$curve25519,
                kqs("account_one_time_keys", bob)[[1]])
  pre_key <- kqs("olm_encrypt", sender, charToRaw("first"))
  bob_before <- kqs("account_pickle", bob, key)
  receiver <- kqs("olm_create_inbound", bob, alice_curve25519, pre_key$body)$session
  reply <- kqs("olm_encrypt", receiver, charToRaw("reply"))
  kqs("olm_decrypt", sender, reply$type, reply$body)
  normal <- kqs("olm_encrypt", sender, charToRaw("second"))
  expect_identical(normal$type, 1L)
  objects <- list(key = key, bob = bob_before, alice_curve25519 = alice_curve25519,
                  pre_key = pre_key$body, normal = normal$body,
                  sender = kqs("olm_session_pickle", sender, key),
                  receiver = kqs("olm_session_pickle", receiver, key),
                  group = kqs("megolm_outbound_pickle", kqs("megolm_outbound_new"), key))

  # The last allocation of each result: create_inbound's plaintext (after
  # the list, its names and the session handle), olm_encrypt's body (after
  # the list, its names and the type), account_fallback_key's public key
  # (after the list, its names and the key id), the others' only one.
  faults <- paste0("kqs_olm_create_inbound:4,kqs_olm_encrypt:4,kqs_olm_decrypt:1,",
                   "kqs_megolm_encrypt:1,kqs_account_fallback_key:4")
  r <- run_failing_allocations(objects, child_script, faults)
  for (routine in c("create_inbound", "olm_encrypt", "olm_decrypt", "megolm_encrypt",
                    "fallback_key")) {
    expect_identical(r[[routine]]$error,
                     "cannot allocate vector: allocation failure injected for a test",
                     info = routine)
    expect_true(r[[routine]]$unchanged, info = routine)
  }

  # Here, with nothing injected, the same calls succeed and change state.
  bob <- kqs("account_unpickle", bob_before, key)
  kqs("olm_create_inbound", bob, alice_curve25519, pre_key$body)
  expect_false(identical(kqs("account_pickle", bob, key), bob_before))
})

# The same for a routine of the second library that decrypts with a session
# used in place: a result that cannot be allocated loses nothing, and the
# session decrypts the event afterwards.
test_that("an event decryption whose result cannot be allocated keeps its session", {
  key <- as.raw(1:32)
  room <- "!room:example.org"
  outbound <- megolm_outbound_new()
  reader <- megolm_inbound_new(room_key_content(outbound, room))
  event <- as.character(jsonlite::toJSON(
    megolm_encrypt_event(outbound, room, "m.room.message", list(body = "kept")),
    auto_unbox = TRUE))
  objects <- list(key = key, room = room, event = event,
                  reader = kqs("megolm_inbound_pickle", reader$handle, key))
  child <- c(
    "objects <- readRDS(commandArgs(TRUE)[[1]])",
    "client <- function(name, ...) .Call(routine(name)$address, ...)",
    "reader <- kqs('megolm_inbound_unpickle', objects$reader, objects$key)",
    "r <- list(error = tryCatch({",
    "  client('.kqc_megolm_decrypt_event', reader, objects$event, objects$room); 'returned'",
    "}, error = conditionMessage))",
    "r$unchanged <- identical(kqs('megolm_inbound_pickle', reader, objects$key), objects$reader)",
    "r$after <- client('.kqc_megolm_event_try_decrypt', reader, objects$event, objects$room)",
    "saveRDS(r, commandArgs(TRUE)[[2]])")
  # The result's fourth allocation is the content's text (after the list,
  # its names and the type).
  r <- run_failing_allocations(objects, child, "kqc_megolm_decrypt_event:4")
  expect_identical(r$error, "cannot allocate vector: allocation failure injected for a test")
  expect_true(r$unchanged)
  expect_identical(r$after$content, '{"body":"kept"}')
  expect_identical(r$after$message_index, 0L)
})
