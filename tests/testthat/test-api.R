# The user-facing R functions: their own logic (argument checks, conditions,
# printing, SAS display). The routines behind them are tested in their own
# files.

test_that("every bad argument of every exported function gives its class and names the argument", {
  fx <- api_fixture()
  table <- api_table(fx)
  # The table covers every exported function that takes arguments.
  exported <- getNamespaceExports("kq.seal")
  with_args <- exported[vapply(exported, function(f) {
    length(formals(getExportedValue("kq.seal", f))) > 0L
  }, logical(1))]
  if (!store_functions_testable()) with_args <- with_args[!store_function_names(with_args)]
  expect_setequal(vapply(table, `[[`, "", "fn"), with_args)

  for (row in table) {
    fn <- getExportedValue("kq.seal", row$fn)
    for (arg in names(row$kinds)) {
      for (case in api_bad_values(row$kinds[[arg]], row$args[[arg]], fx)) {
        args <- row$args
        args[arg] <- list(case$value)
        what <- sprintf("%s(%s = <%s>)", row$fn, arg, case$label)
        e <- tryCatch({
          do.call(fn, args, quote = TRUE)
          NULL
        }, error = identity)
        expect_s3_class(e, c(case$class, "kq_seal_error", "error", "condition"), exact = TRUE)
        if (is.null(e)) next
        expect_identical(e$arg, arg, info = what)
        expect_match(conditionMessage(e), sprintf("`%s()`: `%s` ", row$fn, arg), fixed = TRUE,
                     info = what)
      }
      # Left out.
      e <- tryCatch(do.call(fn, row$args[names(row$args) != arg], quote = TRUE),
                    error = identity)
      expect_s3_class(e, "kq_seal_error_argument")
      expect_identical(e$arg, arg, info = paste(row$fn, "without", arg))
    }
  }
})

test_that("text in any marked encoding is taken as its UTF-8 text, raw as its bytes", {
  account <- account_new()
  utf8 <- "caf\u00e9"
  latin1 <- iconv(utf8, "UTF-8", "latin1")
  expect_identical(Encoding(latin1), "latin1")
  signature <- account_sign(account, utf8)
  expect_identical(account_sign(account, latin1), signature)
  expect_identical(account_sign(account, charToRaw(enc2utf8(utf8))), signature)
  key <- account_identity_keys(account)$ed25519
  for (message in list(utf8, latin1, charToRaw(utf8))) {
    expect_true(ed25519_verify(key, message, signature))
  }
  # Signing and verifying agree on raw input too; NA is never the text "NA".
  expect_true(ed25519_verify(key, as.raw(0x7b), account_sign(account, as.raw(0x7b))))
  expect_error(account_sign(account, NA_character_), class = "kq_seal_error_argument")
})
