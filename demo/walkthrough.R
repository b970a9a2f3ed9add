# kq.seal walkthrough: two devices, Alice's and Bob's, doing what an
# end-to-end encrypted Matrix client does. Run with
#   demo("walkthrough", package = "kq.seal")
library(kq.seal)

step <- function(...) cat("\n== ", ..., "\n", sep = "")
say <- function(...) cat("   ", ..., "\n", sep = "")
short <- function(text) if (nchar(text) > 50) paste0(substr(text, 1, 47), "...") else text

step("Alice and Bob create their device accounts")
alice <- account_new()
bob <- account_new()
say("Alice curve25519: ", account_identity_keys(alice)$curve25519)
say("Bob   curve25519: ", account_identity_keys(bob)$curve25519)

step("Bob publishes one-time keys and a fallback key, signed")
account_generate_one_time_keys(bob, 3)
bob_keys <- account_one_time_keys(bob)
for (id in names(bob_keys)) say("one-time key ", id, ": ", bob_keys[[id]])
fallback <- account_generate_fallback_key(bob)
say("fallback key ", fallback$key_id, ": ", fallback$curve25519)
account_mark_published(bob)
signed <- sprintf('{"curve25519":"%s"}', account_identity_keys(bob)$curve25519)
signature <- account_sign(bob, signed)
say("Alice verifies Bob's signature: ",
    ed25519_verify(account_identity_keys(bob)$ed25519, signed, signature))

step("Olm: Alice starts a session with one of Bob's one-time keys")
alice_to_bob <- olm_outbound_new(alice, account_identity_keys(bob)$curve25519, bob_keys[[1]])
hello <- olm_encrypt(alice_to_bob, "Hello Bob!")
say("Alice sends type ", hello$type, " (pre-key): ", short(hello$body))
inbound <- olm_inbound_new(bob, account_identity_keys(alice)$curve25519, hello)
bob_to_alice <- inbound$session
say("Bob decrypts: ", rawToChar(inbound$plaintext))
reply <- olm_encrypt(bob_to_alice, "Hi Alice!")
say("Bob replies with type ", reply$type, ": ", short(reply$body))
say("Alice decrypts: ", rawToChar(olm_decrypt(alice_to_bob, reply)))
again <- olm_encrypt(alice_to_bob, "Now we ratchet.")
say("Alice's next message is type ", again$type, "; Bob reads: ",
    rawToChar(olm_decrypt(bob_to_alice, again)))

step("Megolm: Alice encrypts for a room and shares the key over Olm")
room <- megolm_outbound_new()
info <- megolm_outbound_info(room)
say("room session ", info$session_id, " at message index ", info$message_index)
say("its session key prints masked: ", format(info$session_key))
key_message <- olm_encrypt(alice_to_bob, info$session_key)
bob_room <- megolm_inbound_new(rawToChar(olm_decrypt(bob_to_alice, key_message)))
for (text in c("Good morning, room", "Second message")) {
  event <- megolm_encrypt(room, text)
  got <- megolm_decrypt(bob_room, event)
  say("Alice sends ", short(event))
  say("Bob reads message ", got$message_index, ": ", rawToChar(got$plaintext))
}

step("SAS: Alice and Bob verify each other")
alice_sas <- sas_new()
bob_sas <- sas_new()
sas_establish(alice_sas, sas_public_key(bob_sas))
sas_establish(bob_sas, sas_public_key(alice_sas))
sas_info <- "MATRIX_KEY_VERIFICATION_SAS|walkthrough"
show_emoji <- function(who, sas) {
  emoji <- sas_emoji(sas_bytes(sas, sas_info))
  say(who, " sees: ", paste(emoji$emoji, collapse = " "), "  (",
      paste(emoji$description, collapse = ", "), ")")
}
show_emoji("Alice", alice_sas)
show_emoji("Bob  ", bob_sas)
say("as numbers: ", paste(sas_decimals(sas_bytes(alice_sas, sas_info)), collapse = " "))
mac_info <- "MATRIX_KEY_VERIFICATION_MAC|walkthrough"
mac <- sas_mac(alice_sas, account_identity_keys(alice)$ed25519, mac_info)
say("Bob checks Alice's key MAC: ",
    sas_verify_mac(bob_sas, account_identity_keys(alice)$ed25519, mac_info, mac))

step("An encrypted attachment")
file <- charToRaw(paste(rep("attachment bytes", 100), collapse = " "))
upload <- attachment_encrypt(file)
say("key ", format(upload$key), ", iv ", upload$iv, ", sha256 ", upload$sha256)
say("Bob decrypts ", length(upload$data), " bytes: ",
    identical(attachment_decrypt(upload), file))

step("Pickles: every object to a file and back")
# The pickle key comes from the system's random source (R's sample() is
# not fit for keys); printed, it shows only its size.
key <- pickle_key()
say("pickle key: ", format(key))
path <- tempfile(fileext = ".pickles")
writeLines(c(pickle(alice, key), pickle(alice_to_bob, key),
             pickle(room, key), pickle(bob_room, key)), path)
say("wrote ", file.size(path), " bytes to ", path)
lines <- readLines(path)
alice_again <- unpickle(lines[1], key, "account")
alice_to_bob_again <- unpickle(lines[2], key, "olm_session")
room_again <- unpickle(lines[3], key, "megolm_outbound")
bob_room_again <- unpickle(lines[4], key, "megolm_inbound")
say("Alice's identity survived: ",
    identical(account_identity_keys(alice_again), account_identity_keys(alice)))
later <- olm_encrypt(alice_to_bob_again, "Sent from the restored session")
say("Bob reads from the restored session: ",
    rawToChar(olm_decrypt(bob_to_alice, later)))
event <- megolm_encrypt(room_again, "Sent from the restored room session")
say("Bob's restored room session reads: ",
    rawToChar(megolm_decrypt(bob_room_again, event)$plaintext))
unlink(path)

step("Errors are classed conditions")
# A reader that joined after `event` was sent cannot decrypt it, and the
# condition says so (a forged message would be kq_seal_error_authentication).
late_reader <- megolm_inbound_new(megolm_outbound_info(room_again)$session_key)
outcome <- tryCatch(megolm_decrypt(late_reader, event),
  kq_seal_error_unknown_index = function(e) {
    sprintf("message %s is before the reader's first index %s: ask for an older key",
            e$message_index, e$first_known_index)
  })
say(outcome)
restored <- unserialize(serialize(alice, NULL))
say("an account saved with saveRDS() comes back as: ", format(restored))
unlink(path)
cat("\nDone.\n")
