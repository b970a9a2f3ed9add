test_that("kq.seal registers exactly the 38 routines of its table, sorted, with their arities", {
  routines <- getDLLRegisteredRoutines("kq.seal")$.Call
  arities <- vapply(routines, function(r) r$numParameters, integer(1))
  rows <- Filter(function(row) row$dll == "kq.seal", hostile_routines)
  expected <- vapply(rows, function(row) length(row$args), integer(1))
  names(expected) <- vapply(rows, `[[`, "", "symbol")
  expect_length(expected, 38)
  expect_identical(arities, expected[order(names(expected), method = "radix")])
})

test_that("routines are reached only through their registered symbols", {
  expect_error(.Call("kqs_account_new", PACKAGE = "kq.seal"))
  expect_error(getNativeSymbolInfo("kqs_account_new", "kq.seal"))
})

test_that("the count rule reads n as its table of cases says", {
  account <- kqs("account_new")
  prefix <- "'n' cannot be a usize: "
  bad <- list(
    list(-1L, "Negative value not expected."),
    list(NA_integer_, "Equals R's NA for integers."),
    list(-0.5, "Negative value not expected."),
    list(2.5, "Cannot convert to usize."),
    list(NA_real_, "Cannot convert to usize."),
    list(NaN, "Cannot convert to usize."),
    list(1e20, "Cannot convert to usize."),
    list(Inf, "Cannot convert to usize."),
    list(NA, "Equals R's NA for logical."),
    list("3", "Unsupported R type."),
    list(1i, "Unsupported R type."),
    list(factor("a"), "Unsupported R type.")
  )
  for (case in bad) {
    expect_error_message(kqs("account_generate_one_time_keys", account, case[[1]]),
                         paste0(prefix, case[[2]]))
  }
  for (n in list(NULL, 1:2, integer(0), list(1))) {
    expect_error_message(kqs("account_generate_one_time_keys", account, n),
                         "'n' is expected to be a scalar.")
  }
  expect_length(kqs("account_one_time_keys", account), 0)

  good <- list(list(3, 3L), list(-0, 0L), list(TRUE, 1L), list(FALSE, 0L), list(2L, 2L))
  total <- 0L
  for (case in good) {
    expect_null(kqs("account_generate_one_time_keys", account, case[[1]]))
    total <- total + case[[2]]
    expect_length(kqs("account_one_time_keys", account), total)
  }
})

test_that("a raw count goes through R's own conversion and fails cleanly", {
  account <- kqs("account_new")
  # R 4.2's Rf_asInteger raises its own error for raw values; newer versions
  # may convert. Either way the call leaves R and the account usable.
  result <- tryCatch(kqs("account_generate_one_time_keys", account, as.raw(2)),
                     error = function(e) e)
  if (inherits(result, "error")) {
    expect_match(conditionMessage(result), "raw", fixed = TRUE)
    expect_length(kqs("account_one_time_keys", account), 0)
  } else {
    expect_length(kqs("account_one_time_keys", account), 2)
  }
  expect_null(kqs("account_generate_one_time_keys", account, 1))
})

test_that("the message-type rule converts and refuses as its table of cases says", {
  # Errors come before the session handle is fetched, so no session is needed.
  prefix <- "'message_type' cannot be an integer: "
  bad <- list(
    list(NA_integer_, "i32 equals R's NA for integers."),
    list(2147483648, "Greater than maximum integer value."),
    list(-2147483649, "Less than minimum integer value."),
    list(-2147483648, "Equals R's NA for integers."),
    list(NaN, "Equals R's NaN."),
    list(NA_real_, "Equals R's NaN."),
    list(NA, "Equals R's NA for logical."),
    list("1", "Unsupported R type."),
    list(1i, "Unsupported R type.")
  )
  for (case in bad) {
    expect_error_message(kqs("olm_decrypt", NULL, case[[1]], "AAAA"), paste0(prefix, case[[2]]))
  }
  expect_error_message(kqs("olm_decrypt", NULL, c(0L, 1L), "AAAA"),
                       "'message_type' is expected to be a scalar.")
  # Convertible values get as far as the handle.
  for (type in list(0.5, -0.5, 1.4, TRUE, 2147483647, 7L)) {
    expect_error_message(kqs("olm_decrypt", NULL, type, "AAAA"), "expected externalptr")
  }
})

test_that("the text rule takes scalars of any atomic type and refuses the rest", {
  account <- kqs("account_new")
  for (value in list(NULL, character(0), c("a", "b"), list("a"), sum)) {
    expect_error_message(kqs("account_sign", account, value),
                         "'canonical_json' is expected to be a scalar.")
  }
  # A number is signed as its text, NA as "NA".
  expect_identical(kqs("account_sign", account, 5L), kqs("account_sign", account, "5"))
  expect_identical(kqs("account_sign", account, TRUE), kqs("account_sign", account, "TRUE"))
  expect_identical(kqs("account_sign", account, as.raw(1)), kqs("account_sign", account, "01"))
  expect_identical(kqs("account_sign", account, NA_character_),
                   kqs("account_sign", account, "NA"))
  # Text that is not UTF-8 is an internal failure naming the routine.
  expect_error_message(kqs("account_sign", account, "\xff\xfe"),
                       internal_failure("kqs_account_sign"))
})

test_that("the raw-vector rule accepts any raw vector and nothing else", {
  key <- kqs("account_identity_keys", kqs("account_new"))$ed25519
  signature <- strrep("A", 86)
  for (value in list("a", list(as.raw(1)), NULL, 1L)) {
    expect_error_message(kqs("ed25519_verify", key, value, signature), "expected raw vector")
  }
  expect_false(kqs("ed25519_verify", key, raw(0), signature))
})

test_that("the first argument read decides the message", {
  expect_error_message(kqs("account_sign", 1, c("a", "b")),
                       "'canonical_json' is expected to be a scalar.")
  expect_error_message(kqs("account_generate_one_time_keys", "not a handle", -1L),
                       "'n' cannot be a usize: Negative value not expected.")
  expect_error_message(kqs("ed25519_verify", "bad", "not raw", c("a", "b")),
                       "'signature_b64' is expected to be a scalar.")
  expect_error_message(kqs("ed25519_verify", "bad", "not raw", "AAAA"),
                       "invalid ed25519 public key (base64)")
})

test_that("failing calls leave the protection stack balanced", {
  account <- kqs("account_new")
  # R's protection stack holds 50000 entries by default: a routine that
  # leaked even one protection per failing call would overflow it here.
  # The numeric text is converted (one protection) before the handle fails.
  for (i in seq_len(60000)) {
    try(kqs("account_sign", "not a handle", 5L), silent = TRUE)
  }
  expect_length(kqs("account_identity_keys", account), 2)
})

test_that("the debugging variable turns routine errors into internal failures", {
  account <- kqs("account_new")
  withr_env <- Sys.getenv("KQ_SEAL_DEBUG", unset = NA)
  Sys.setenv(KQ_SEAL_DEBUG = "1")
  on.exit(if (is.na(withr_env)) Sys.unsetenv("KQ_SEAL_DEBUG") else Sys.setenv(KQ_SEAL_DEBUG = withr_env))
  expect_error_message(kqs("account_generate_one_time_keys", account, -1L),
                       internal_failure("kqs_account_generate_one_time_keys"))
  Sys.unsetenv("KQ_SEAL_DEBUG")
  expect_error_message(kqs("account_generate_one_time_keys", account, -1L),
                       "'n' cannot be a usize: Negative value not expected.")
})

test_that("the client library registers exactly its own table", {
  routines <- getDLLRegisteredRoutines("kq.seal.client")
  arities <- vapply(routines$.Call, function(r) r$numParameters, integer(1))
  rows <- Filter(function(row) row$dll == "kq.seal.client", hostile_routines)
  expected <- vapply(rows, function(row) length(row$args), integer(1))
  names(expected) <- vapply(rows, `[[`, "", "symbol")
  expect_identical(arities, expected[order(names(expected), method = "radix")])
  expect_true(all(c(".kqc_megolm_message_info", ".kqc_olm_message_info",
                    ".kqc_pickle_key_new") %in% names(arities)))
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)
  # Its routines, too, are reached only through their registered symbols.
  expect_error(.Call("kqc_pickle_key_new", PACKAGE = "kq.seal.client"))
  expect_error(getNativeSymbolInfo("kqc_pickle_key_new", "kq.seal.client"))
  # And neither library answers for the other's routines.
  expect_false(any(grepl("^\\.kqc_", names(getDLLRegisteredRoutines("kq.seal")$.Call))))
})

test_that("each library exports only its init; exit and abort are each library's own", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  libraries <- c(kq.seal.so = "R_init_kq_seal", kq.seal.client.so = "R_init_kq_seal_client")
  for (library in names(libraries)) {
    so <- system.file("libs", library, package = "kq.seal")
    expect_true(nzchar(so), info = library)
    if (!nzchar(so)) next
    exported <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
    functions <- grep(" [TtWw] ", exported, value = TRUE)
    expect_identical(sub(".* ", "", grep(" T ", functions, value = TRUE)),
                     libraries[[library]], info = library)
    all_symbols <- system2(nm, shQuote(so), stdout = TRUE)
    for (name in c("exit", "_exit", "_Exit", "abort")) {
      # Defined locally (t), never left to the C library (U).
      expect_true(any(grepl(paste0(" t ", name, "$"), all_symbols)), info = paste(library, name))
      expect_false(any(grepl(paste0(" U ", name, "(@.*)?$"), all_symbols)),
                   info = paste(library, name))
    }
  }
  # The client's routines are not compiled into kq.seal.so, and the 38 not
  # into the client library (their local symbols stay in the symbol tables;
  # names demangled).
  symbols <- function(library) {
    system2(nm, c("-C", shQuote(system.file("libs", library, package = "kq.seal"))),
            stdout = TRUE)
  }
  main <- symbols("kq.seal.so")
  client <- symbols("kq.seal.client.so")
  expect_true(any(grepl(" kqs_account_new()", main, fixed = TRUE)))
  expect_false(any(grepl("kqc_", main, fixed = TRUE)))
  expect_true(any(grepl(" kqc_pickle_key_new()", client, fixed = TRUE)))
  expect_false(any(grepl("kqs_[a-z]", client)))
})
