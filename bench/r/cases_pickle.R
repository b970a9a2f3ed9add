# R-level cases: pickling and unpickling an account with 5000 one-time keys,
# an Olm session with 5 full receiving chains, and Megolm sessions. A case
# whose routines fail (not built yet, say) shows the error in the table.

pickle_key <- as.raw(1:32)

# The ciphertext bytes inside a pickle text: unpadded base64 of the
# ciphertext and an 8-byte tag.
pickle_ciphertext_size <- function(text) floor(nchar(text) * 3 / 4) - 8

kqs_routine <- function(name) routine(paste0(".kqs_", name))

pickle_cases <- function() {
  kinds <- list(
    list(suffix = "5000", what = "account", make = account_5000,
         unpickle_floor = "unpickle_account"),
    list(suffix = "5_chains", what = "olm_session", make = session_5_chains,
         unpickle_floor = "unpickle"),
    list(suffix = "", what = "megolm_outbound", make = megolm_outbound,
         unpickle_floor = "unpickle_megolm_outbound"),
    list(suffix = "", what = "megolm_inbound", make = megolm_inbound,
         unpickle_floor = "unpickle_megolm_inbound")
  )
  cases <- list()
  for (kind in kinds) {
    batch <- if (kind$what == "account") 2L else 200L
    pickle_row <- sub("_$", "", paste0(kind$what, "_pickle_", kind$suffix))
    unpickle_row <- sub("_$", "", paste0(kind$what, "_unpickle_", kind$suffix))
    cases <- c(cases, list(
      r_case(pickle_row, "pickle", NA, batch, pickle_maker(kind)),
      r_case(unpickle_row, kind$unpickle_floor, NA, batch, unpickle_maker(kind, sized = TRUE))
    ))
  }
  # The account again, against the work unpickling must stay well below:
  # the public keys of all 5000 one-time keys.
  c(cases, list(r_case("account_unpickle_5000_vs_x25519", "x25519_base", 5000, 2L,
                       unpickle_maker(kinds[[1]], sized = FALSE))))
}

pickle_maker <- function(kind) {
  pickle <- kqs_routine(paste0(kind$what, "_pickle"))
  function(calls) {
    object <- kind$make()
    text <- .Call(pickle, object, pickle_key)
    list(size = pickle_ciphertext_size(text),
         run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(pickle, object, pickle_key)))
  }
}

unpickle_maker <- function(kind, sized) {
  pickle <- kqs_routine(paste0(kind$what, "_pickle"))
  unpickle <- kqs_routine(paste0(kind$what, "_unpickle"))
  function(calls) {
    text <- .Call(pickle, kind$make(), pickle_key)
    list(size = if (sized) pickle_ciphertext_size(text),
         run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(unpickle, text, pickle_key)))
  }
}

account_5000 <- function() {
  account <- .Call(kqs_routine("account_new"))
  .Call(kqs_routine("account_generate_one_time_keys"), account, 5000L)
  account
}

# Bob's session after Alice has sent on 6 ratchet keys, 41 messages on each
# of which Bob read only the last: 5 receiving chains (the most kept), each
# holding 40 skipped message keys (the most kept).
session_5_chains <- function() {
  olm <- lapply(c(new = "account_new", generate = "account_generate_one_time_keys",
                  keys = "account_identity_keys", otks = "account_one_time_keys",
                  outbound = "olm_create_outbound", inbound = "olm_create_inbound",
                  encrypt = "olm_encrypt", decrypt = "olm_decrypt"), kqs_routine)
  alice <- .Call(olm$new)
  bob <- .Call(olm$new)
  .Call(olm$generate, bob, 1L)
  a <- .Call(olm$outbound, alice, .Call(olm$keys, bob)$curve25519, .Call(olm$otks, bob)[[1]])
  first <- .Call(olm$encrypt, a, raw(8))
  b <- .Call(olm$inbound, bob, .Call(olm$keys, alice)$curve25519, first$body)$session
  for (turn in 1:6) {
    reply <- .Call(olm$encrypt, b, raw(8))
    .Call(olm$decrypt, a, reply$type, reply$body)
    for (j in 1:41) last <- .Call(olm$encrypt, a, raw(8))
    .Call(olm$decrypt, b, last$type, last$body)
  }
  b
}

megolm_outbound <- function() .Call(kqs_routine("megolm_outbound_new"))

megolm_inbound <- function() {
  sender <- .Call(kqs_routine("megolm_outbound_new"))
  key <- .Call(kqs_routine("megolm_outbound_info"), sender)$session_key
  .Call(kqs_routine("megolm_inbound_new"), key)
}
