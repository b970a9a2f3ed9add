# Olm session timings through the routines, as R code sees them.
# Run from the repository root after `make install`:
#   R_LIBS=build/lib Rscript bench/olm-session.R
library(kq.seal)
routines <- list()
call <- function(name, ...) {
  # Routines are looked up once, so that the timings are the routines' own.
  if (is.null(routines[[name]])) {
    routines[[name]] <<- get(paste0(".kqs_", name), envir = asNamespace("kq.seal"))
  }
  .Call(routines[[name]], ...)
}

per_call_us <- function(n, expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  start <- proc.time()[["elapsed"]]
  for (i in seq_len(n)) eval(expr, env)
  (proc.time()[["elapsed"]] - start) / n * 1e6
}

alice <- call("account_new")
bob <- call("account_new")
invisible(call("account_generate_one_time_keys", bob, 1000))
bob_key <- call("account_identity_keys", bob)$curve25519
alice_key <- call("account_identity_keys", alice)$curve25519
otks <- unlist(call("account_one_time_keys", bob))
invisible(call("account_mark_published", bob))

results <- list()
results$r_call_overhead <- per_call_us(20000, call("account_identity_keys", alice))
results$create_outbound <- per_call_us(500, call("olm_create_outbound", alice, bob_key, otks[[1]]))

firsts <- lapply(seq_len(500), function(i) {
  s <- call("olm_create_outbound", alice, bob_key, otks[[i]])
  call("olm_encrypt", s, charToRaw("first"))$body
})
i <- 0
results$create_inbound <- per_call_us(500, {
  i <- i + 1
  call("olm_create_inbound", bob, alice_key, firsts[[i]])
})

a <- call("olm_create_outbound", alice, bob_key, otks[[501]])
b <- call("olm_create_inbound", bob, alice_key, call("olm_encrypt", a, raw(1))$body)$session
invisible(call("olm_decrypt", a, 1L, call("olm_encrypt", b, raw(1))$body))
payload <- as.raw(sample(0:255, 256, TRUE))

n <- 20000
messages <- vector("list", n)
i <- 0
results$encrypt_256B <- per_call_us(n, {
  i <- i + 1
  messages[[i]] <- call("olm_encrypt", a, payload)
})
i <- 0
results$decrypt_256B_in_order <- per_call_us(n, {
  i <- i + 1
  call("olm_decrypt", b, messages[[i]]$type, messages[[i]]$body)
})

# A full ratchet turn: each side's first message after a reply.
results$turn_encrypt_and_decrypt_both_ways <- per_call_us(2000, {
  m <- call("olm_encrypt", a, payload)
  call("olm_decrypt", b, m$type, m$body)
  m <- call("olm_encrypt", b, payload)
  call("olm_decrypt", a, m$type, m$body)
})

# The worst single decryption: a message 2000 positions ahead.
far <- lapply(1:200, function(k) {
  for (j in 1:2000) call("olm_encrypt", a, raw(0))
  m <- call("olm_encrypt", a, payload)
  m
})
i <- 0
results$decrypt_2000_ahead <- per_call_us(200, {
  i <- i + 1
  call("olm_decrypt", b, far[[i]]$type, far[[i]]$body)
})

for (name in names(results)) cat(sprintf("%-36s %8.1f us per call\n", name, results[[name]]))
