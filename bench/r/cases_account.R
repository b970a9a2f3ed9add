# R-level cases: the empty routine call, accounts, signatures.

account_cases <- function(floors) {
  account_new <- routine(".kqs_account_new")
  generate <- routine(".kqs_account_generate_one_time_keys")
  identity_keys <- routine(".kqs_account_identity_keys")
  sign <- routine(".kqs_account_sign")
  verify <- routine(".kqs_ed25519_verify")
  is_valid <- routine(".kqs_curve25519_is_valid")
  text_1k <- strrep("x", 1024)

  list(
    # The frame's own cost: a routine that reads one short text and answers
    # at once, against a registered .Call entry that does nothing.
    r_case("empty_call", function(n) cpu_seconds(for (i in seq_len(n)) .Call(floors$empty, "")),
           0, 20000, function(calls) {
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(is_valid, "")))
    }),
    r_case("account_new", "account_new", 0, 300, function(calls) {
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(account_new)))
    }),
    r_case("one_time_keys_5000", "one_time_keys", 5000, 1, function(calls) {
      accounts <- lapply(seq_len(calls), function(i) .Call(account_new))
      used <- 0L
      list(run = function(n) {
        take <- used + seq_len(n)
        used <<- used + n
        cpu_seconds(for (i in take) .Call(generate, accounts[[i]], 5000L))
      })
    }),
    r_case("sign_1KiB", "sign", 1024, 500, function(calls) {
      account <- .Call(account_new)
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(sign, account, text_1k)))
    }),
    r_case("verify_1KiB", "verify", 1024, 200, function(calls) {
      account <- .Call(account_new)
      key <- .Call(identity_keys, account)$ed25519
      signature <- .Call(sign, account, text_1k)
      message <- charToRaw(text_1k)
      if (!.Call(verify, key, message, signature)) stop("the signature does not verify")
      list(run = function(n) {
        cpu_seconds(for (i in seq_len(n)) .Call(verify, key, message, signature))
      })
    })
  )
}
