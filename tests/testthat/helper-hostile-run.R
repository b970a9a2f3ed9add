# The random-argument runner: calls randomly chosen routines with a mix of
# valid and hostile arguments, judges every outcome, and watches R's own
# report of protection stack imbalance. Reproducible from its seed.

# A full set of valid arguments for a routine, as entries.
valid_entries <- function(routine, fx) {
  pick <- function(x) x[[sample.int(length(x), 1L)]]
  text <- function() {
    pick(c(fx$text_entries, list(entry("", "empty"), entry("{\"a\":1}", "json"),
                                 entry("caf\u00e9", "utf-8"), entry(5L, "5L"))))
  }
  by_kind <- list(
    account = function() live(fx$alice, "account"),
    olm_session = function() live(pick(list(fx$olm_a, fx$olm_b)), "olm_session"),
    group_session = function() live(fx$outbound, "group_session"),
    inbound_session = function() live(fx$inbound, "inbound_session"),
    sas = function() live(fx$sas, "sas"),
    pickle_key = function() entry(fx$pickle_key, "pickle key"),
    count = function() entry(sample(0:3, 1L), "small count"),
    message_type = function() entry(pick(list(0L, 1L, 0, 1, TRUE)), "type"),
    raw = function() random_raw_entry(40L),
    keyring = function() live(fx$keyring, "keyring"),
    backup_key = function() live(fx$backup_key, "backup_key"),
    storage_key = function() live(fx$storage_key, "storage_key"),
    texts = function() entry(c("a", "b"), "texts"),
    numbers = function() entry(c(1, 2), "numbers"),
    text = text,
    backup_text = text,
    json = function() {
      pick(list(entry("{\"b\":[1,true,null],\"a\":\"caf\u00e9\"}", "json text"),
                entry(list(key = "abc", n = 5L, list = list(1, "x")), "R value")))
    })
  out <- lapply(routine$args, function(kind) by_kind[[kind]]())
  v <- function(value, label = "valid") entry(value, label)
  switch(routine$name,
    kqs_attachment_decrypt = {
      a <- fx$attachment
      out <- list(data = v(a$data), key = v(a$key), iv = v(a$iv), sha256 = v(a$sha256))
    },
    kqs_ed25519_verify = {
      out <- list(public_key_b64 = v(fx$ed_key), message = v(fx$signed),
                  signature_b64 = v(fx$signature))
    },
    kqs_megolm_decrypt = out$ciphertext_b64 <- v(pick(fx$megolm_messages)),
    kqs_megolm_inbound_import = out$session_key <- v(fx$export_key),
    kqs_megolm_inbound_new = out$session_key <- v(fx$sharing_key),
    kqs_olm_create_inbound = {
      out <- list(account = live(fx$bob, "account"), peer_curve25519 = v(fx$alice_key),
                  prekey_b64 = v(pick(fx$prekeys)))
    },
    kqs_olm_create_outbound = {
      out$peer_curve25519 <- v(fx$bob_key)
      out$peer_otk <- v(fx$bob_otk)
    },
    kqs_olm_decrypt = {
      i <- sample.int(length(fx$olm_messages), 1L)
      m <- fx$olm_messages[[i]]
      receiver <- if (i < length(fx$olm_messages)) fx$olm_b else fx$olm_a
      out <- list(session = live(receiver, "olm_session"), message_type = v(m$type),
                  body = v(m$body))
    },
    kqs_sas_establish = {
      out <- list(sas = live(hostile_call(".sas__kqs_sas_new"), "sas"), peer_key = v(fx$sas_public))
    },
    kqs_sas_verify_mac = {
      out <- list(sas = live(fx$sas, "sas"), input = v("input"), info = v("info"),
                  mac = v(fx$sas_mac))
    },
    kqs_sas_commitment = out$public_key <- v(fx$sas_public),
    kqc_megolm_message_info = out$ciphertext <- v(pick(fx$megolm_messages)),
    kqc_json_add_signature = out$signature <- v(fx$signature),
    kqc_verify_json = out$ed25519_key <- v(fx$ed_key),
    kqc_olm_message_info = {
      m <- pick(fx$olm_messages)
      out <- list(type = v(m$type), body = v(m$body))
    },
    kqc_megolm_decrypt_event = ,
    kqc_megolm_event_try_decrypt = {
      out$content <- v(pick(fx$room_events))
      out$room_id <- v("!r:x")
    },
    kqc_json_member = {
      out <- list(text = v(pick(fx$room_events)), name = v(pick(list("session_id", "x"))))
    },
    kqc_json_valid = {
      out <- list(text = v(pick(list(pick(fx$room_events), "{1}", "[1,2]", "\"\\ud800\""))))
    },
    kqc_keyring_add = {
      out$blob <- v(fx$pickles$inbound_session)
      out$room_id <- v(pick(list("!room:example.org", "!other:example.org")))
      out$sender_key <- v(pick(list("", fx$alice_key)))
      out$claimed_signing_key <- v(pick(list("", fx$ed_key)))
      out$forwarding_chain <- v(pick(list(character(), fx$bob_key)))
      out$shared_history <- v(pick(list(0L, 1L)))
    },
    kqc_key_export_read = {
      out$text <- v(fx$export)
      out$passphrase <- v(pick(list(fx$export_passphrase, "wrong")))
      out$max_rounds <- v(pick(list(1L, 2L)))
    },
    kqc_key_export_write = out$rounds <- v(pick(list(1L, 2L))),
    kqc_backup_key_read = {
      out$text <- v(fx$backup_key_text)
      out$base64 <- v(0L)
    },
    kqc_backup_decrypt = {
      r <- fx$backup_rows
      out$room_ids <- v(r$room_id)
      out$session_ids <- v(r$session_id)
      out$first_indexes <- v(pick(list(r$first_message_index, -1)))
      out$ephemerals <- v(r$ephemeral)
      out$ciphertexts <- v(r$ciphertext)
      out$macs <- v(r$mac)
    },
    kqc_backup_decrypt_json = out$text <- v(pick(list(fx$backup_json, '{"rooms":{}}', "{"))),
    kqc_backup_encrypt = out$public_key <- v(pick(list(fx$alice_key, fx$bob_key))),
    kqc_storage_key_from_text = {
      out <- list(text = v(fx$storage_key_text), iv = v(fx$storage_check$iv),
                  mac = v(pick(list(fx$storage_check$mac, ""))))
      if (out$mac$value == "") out$iv <- v("")
    },
    kqc_storage_key_from_passphrase = {
      out$salt <- v("salt")
      out$iterations <- v(pick(list(1L, 2L)))
      out$bits <- v(pick(list(256L, 128L)))
      out$max_rounds <- v(2L)
      out$iv <- v("")
      out$mac <- v("")
    },
    kqc_storage_decrypt = {
      s <- fx$stored_secret
      out <- list(key = live(fx$storage_key, "storage_key"),
                  name = v(pick(list("m.megolm_backup.v1", "other"))), iv = v(s$iv),
                  ciphertext = v(s$ciphertext), mac = v(s$mac))
    },
    kqc_keyring_pickle = {
      out$room_ids <- v(fx$keyring_rooms)
      out$session_ids <- v(fx$keyring_ids)
    },
    kqc_keyring_unpickle = out$blob <- v(fx$pickles$keyring),
    kqc_keyring_merge = out$blob <- v(fx$pickles$keyring),
    kqc_keyring_session_pickle = {
      out$room_id <- v(pick(as.list(fx$keyring_rooms)))
      out$session_id <- v(pick(as.list(fx$keyring_ids)))
    },
    kqc_texts_unpack = {
      out$bytes <- v(charToRaw("caf\u00e9 au lait"))
      out$start <- v(pick(list(c(0, 6), c(0, 0, 3))))
      out$size <- v(if (length(out$start$value) == 2L) c(5, -1) else c(3, 0, 2))
    },
    kqc_room_events_decrypt_packed = ,
    kqc_room_events_decrypt = {
      e <- fx$room_events
      out$content <- v(e$content)
      out$room_id <- v(e$room_id)
      out$event_id <- v(e$event_id)
      out$origin_server_ts <- v(e$origin_server_ts)
    },
    {
      kind <- sub("^kqs_(account|olm_session|megolm_outbound|megolm_inbound)_unpickle$",
                  "\\1", routine$name)
      kind <- c(account = "account", olm_session = "olm_session",
                megolm_outbound = "group_session", megolm_inbound = "inbound_session")[kind]
      if (!is.na(kind)) out$blob <- v(fx$pickles[[kind]])
    })
  out
}

hostile_pool <- function(fx) c(hostile_plain_values(), fx$handle_entries, fx$text_entries)

hostile_entry <- function(pool) {
  if (runif(1) < 0.1) return(random_raw_entry(64L))
  pool[[sample.int(length(pool), 1L)]]
}

# Each argument is valid with probability `p_valid`, else hostile. Counts
# that are valid but large are replaced: they are correct, only slow.
draw_entries <- function(routine, fx, pool, p_valid) {
  entries <- valid_entries(routine, fx)
  for (name in names(routine$args)) {
    if (runif(1) >= p_valid) entries[[name]] <- hostile_entry(pool)
    value <- entries[[name]]$value
    if (routine$args[[name]] == "count" && is.null(count_error(value, "n")) &&
        is.numeric(value) && value > 16) {
      entries[[name]] <- entry(2L, "2L")
    }
  }
  entries
}

call_with <- function(symbol, a) {
  switch(length(a) + 1L,
    .Call(symbol),
    .Call(symbol, a[[1]]),
    .Call(symbol, a[[1]], a[[2]]),
    .Call(symbol, a[[1]], a[[2]], a[[3]]),
    .Call(symbol, a[[1]], a[[2]], a[[3]], a[[4]]),
    .Call(symbol, a[[1]], a[[2]], a[[3]], a[[4]], a[[5]]),
    .Call(symbol, a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], a[[6]]),
    .Call(symbol, a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], a[[6]], a[[7]]),
    .Call(symbol, a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], a[[6]], a[[7]], a[[8]]))
}

# Runs `calls` random calls (with a new fixture every `rebuild_every`), then
# the repeated calls; returns the seed, the numbers of calls, the outcomes
# seen and the problems found (empty when all is well).
run_hostile_calls <- function(calls, seed, balance_successes = 0L, p_valid = 0.6,
                              rebuild_every = 2000L) {
  set.seed(seed)
  symbols <- lapply(hostile_routines, function(routine) hostile_symbol(routine$symbol))
  problems <- character()
  outcomes <- c(errors = 0L, results = 0L)
  for (i in seq_len(calls)) {
    if ((i - 1L) %% rebuild_every == 0L) {
      fx <- hostile_fixture()
      pool <- hostile_pool(fx)
    }
    routine <- hostile_routines[[sample.int(length(hostile_routines), 1L)]]
    entries <- draw_entries(routine, fx, pool, p_valid)
    expected <- expected_outcome(routine, entries)
    outcome <- withCallingHandlers(
      tryCatch(list(value = call_with(symbols[[routine$name]], lapply(entries, `[[`, "value"))),
               error = function(e) list(error = conditionMessage(e))),
      warning = function(w) {
        problems <<- c(problems, sprintf("call %d: %s warned: %s", i, routine$name,
                                         conditionMessage(w)))
        invokeRestart("muffleWarning")
      })
    kind <- if (is.null(outcome$error)) "results" else "errors"
    outcomes[[kind]] <- outcomes[[kind]] + 1L
    wrong <- judge_outcome(routine, expected, outcome)
    if (!is.null(wrong)) {
      args <- paste(names(entries), vapply(entries, `[[`, "", "label"), sep = " = ",
                    collapse = ", ")
      problems <- c(problems, sprintf("call %d: %s(%s): %s", i, routine$name, args, wrong))
    }
  }
  invisible(gc())
  repeated <- repeat_calls(balance_successes)
  list(seed = seed, calls = calls, outcomes = outcomes, balance_calls = repeated$calls,
       balance_successes = repeated$successes, problems = c(problems, repeated$problems))
}

# Calls every routine in turn with its valid arguments (repeated for the
# routines marked quick in the table) and one drawn set, as fast as R
# allows, until `successes` calls have returned a result (or three times as
# many calls were made). A protection left behind by a successful call would
# pile up: R reports the imbalance, and after 50000 of them its protection
# stack overflows. (A
# failing call cannot leave one: R resets the stack when the error unwinds.)
repeat_calls <- function(successes_wanted, rebuild_every = 10000L) {
  problems <- character()
  successes <- 0L
  done <- 0L
  while (successes < successes_wanted && done < 3L * successes_wanted) {
    fx <- hostile_fixture()
    argsets <- unlist(lapply(hostile_routines, function(routine) {
      valid <- lapply(valid_entries(routine, fx), `[[`, "value")
      if (!is.null(valid$n)) valid$n <- 0L
      drawn <- lapply(draw_entries(routine, fx, hostile_pool(fx), 0.5), `[[`, "value")
      symbol <- hostile_symbol(routine$symbol)
      times <- if (routine$quick) 8L else 1L
      c(rep(list(list(symbol = symbol, args = valid)), times),
        list(list(symbol = symbol, args = drawn)))
    }), recursive = FALSE)
    for (i in seq_len(rebuild_every)) {
      if (successes >= successes_wanted) break
      done <- done + 1L
      set <- argsets[[(i - 1L) %% length(argsets) + 1L]]
      message <- tryCatch({
        call_with(set$symbol, set$args)
        NULL
      }, error = conditionMessage)
      if (is.null(message)) successes <- successes + 1L
      if (!is.null(message) && grepl("protect|stack", message)) {
        problems <- c(problems, sprintf("repeated call %d: %s", done, message))
      }
    }
  }
  invisible(gc())
  list(problems = problems, successes = successes, calls = done)
}

# Runs `run_hostile_calls` in a separate R process whose standard error goes
# to `log`: the library's failure reporter writes there for every internal
# failure, and so does R when a call leaves the protection stack unbalanced.
# A crash ends only that process and is reported as a problem.
run_hostile_child <- function(calls, seed, helper_dir, balance_successes = 51000L,
                              log = tempfile(fileext = ".log")) {
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(kq.seal))",
    sprintf("for (f in list.files(%s, '^helper-', full.names = TRUE)) source(f)",
            deparse(normalizePath(helper_dir))),
    sprintf("saveRDS(run_hostile_calls(%dL, %dL, %dL), %s)", as.integer(calls),
            as.integer(seed), as.integer(balance_successes), deparse(out))), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = log, stderr = log)
  lines <- readLines(log, warn = FALSE)
  run <- if (file.exists(out)) readRDS(out) else
    list(seed = seed, calls = calls, outcomes = c(errors = 0L, results = 0L),
         balance_calls = 0L, balance_successes = 0L, problems = character())
  if (status != 0) {
    run$problems <- c(run$problems, sprintf("the R process ended with status %d: %s", status,
                                            paste(tail(lines, 5), collapse = " | ")))
  }
  run$problems <- c(run$problems, grep("stack imbalance", lines, value = TRUE))
  run$internal_reports <- sum(grepl("^kq.seal: internal failure in", lines))
  run$log <- log
  run
}
