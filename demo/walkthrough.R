# kq.seal walkthrough: what two devices do with the library.
library(kq.seal)
ns <- asNamespace("kq.seal")
call <- function(name, ...) .Call(get(name, envir = ns), ...)

step <- function(text) cat("\n== ", text, "\n", sep = "")

step("Alice and Bob create their device accounts")
alice <- call(".kqs_account_new")
bob <- call(".kqs_account_new")
alice_keys <- call(".kqs_account_identity_keys", alice)
bob_keys <- call(".kqs_account_identity_keys", bob)
cat("Alice curve25519:", alice_keys$curve25519, "\n")
cat("Alice ed25519:   ", alice_keys$ed25519, "\n")
cat("Bob curve25519:  ", bob_keys$curve25519, "\n")

step("Bob publishes one-time keys and a fallback key")
call(".kqs_account_generate_one_time_keys", bob, 3L)
otks <- call(".kqs_account_one_time_keys", bob)
for (id in names(otks)) cat("  one-time key", id, otks[[id]], "\n")
fallback <- call(".kqs_account_fallback_key", bob)
cat("  fallback key", fallback$key_id, fallback$curve25519, "\n")
call(".kqs_account_mark_published", bob)

step("Alice signs her device keys; anyone can verify the signature")
device_json <- sprintf('{"curve25519":"%s","ed25519":"%s"}',
                       alice_keys$curve25519, alice_keys$ed25519)
signature <- call(".kqs_account_sign", alice, device_json)
cat("signature:", signature, "\n")
ok <- call(".kqs_ed25519_verify", alice_keys$ed25519, charToRaw(device_json), signature)
cat("verified with Alice's ed25519 key:", ok, "\n")
