# Calling native routines. Every exported function reaches the native
# libraries through native_call(), which turns a routine's error into a
# classed kq.seal condition: the routine's own message stays, verbatim, in
# the condition's `native_message`, and the user sees a message in R's terms.

# Native messages by class, as regular expressions over the whole message.
native_classes <- list(
  kq_seal_error_argument = c(
    "^'.+' is expected to be a scalar\\.$", "^'n' cannot be a usize: ",
    "^'message_type' cannot be an integer: ", "^expected raw vector$", "^expected externalptr$",
    "^expected a kq\\.seal::[A-Za-z]+ handle$", "^expected a SAS handle$",
    "^expected a live SAS handle$", "^key must be raw\\(32\\)",
    "^cannot generate that many one-time keys", "^megolm event is for another session$",
    "^'.+' is expected to be a (character|numeric) vector\\.$", "^'.+' holds NA\\.$",
    "^'.+' holds a value that is not a whole number\\.$",
    "^room_ids and session_ids differ in length$", "^event columns differ in length$",
    "^rounds must be 1 to 2\\^32 - 1$", "^backup columns differ in length$",
    "^shared_history must be 0 or 1$", "^base64 must be 0 or 1$",
    "^backup JSON is not a key backup$", "^start and size differ in length$",
    "^a text runs past the bytes$", "^a text is not valid UTF-8$", "^a text holds a NUL byte$"
  ),
  kq_seal_error_key = c(
    "^invalid ed25519 public key \\(base64\\)$",
    "^invalid ed25519 signature \\(base64 / length\\)$",
    "^invalid curve25519 base64 key$", "^invalid session_key base64$",
    "^invalid exported session_key base64$", "^invalid SAS peer public key$",
    "^invalid SAS public key$", "^non-contributory SAS peer public key$",
    "^create_outbound_session failed", "^olm encrypt failed$",
    "^invalid attachment key encoding$", "^invalid attachment IV encoding$",
    "^invalid attachment hash encoding$", "^invalid attachment key or IV$",
    "^recovery key has a character outside the base58 alphabet$",
    "^recovery key does not decode to 35 bytes$", "^recovery key prefix is not 8B 01$",
    "^recovery key parity check failed$", "^invalid backup key base64$",
"^only a 32-byte key has a recovery key text$",
    "^secret storage key does not match its key description$",
    "^non-contributory backup ephemeral key$", "^non-contributory backup public key$"
  ),
  kq_seal_error_bad_message = c(
    "^prekey body is not valid base64$", "^invalid prekey message$",
    "^olm body is not valid base64$", "^invalid olm message$", "^invalid megolm ciphertext$",
    "^megolm ciphertext is not valid base64$", "^unsupported megolm message version$",
    "^unknown olm message type$", "^olm chain index too large for an R number$",
    "^event content is not a megolm event$", "^malformed megolm event content$",
    "^malformed megolm event payload$", "^event JSON is malformed$",
    "^key export file is malformed$", "^key export asks for more PBKDF2 rounds than allowed$",
    "^key export contents are not an array of sessions$", "^session object is malformed$",
    "^session algorithm is not m\\.megolm\\.v1\\.aes-sha2$",
    "^session key is filed under another session id$",
    "^session key starts at another index than its entry says$",
    "^backup session data is malformed$", "^backup session does not decrypt$",
    "^encrypted secret is malformed$", "^secret is not UTF-8 text$", "^secret holds a NUL byte$",
    "^key description iv or mac is malformed$",
    "^key description asks for more PBKDF2 rounds than allowed$",
    "^key description passphrase parameters are malformed$"
  ),
  kq_seal_error_authentication = c(
    "^attachment integrity check failed$", "^olm decrypt failed$",
    "^create_inbound_session failed$", "^megolm decrypt failed$",
    "^megolm event payload is for another room$", "^backup session MAC check failed$",
    "^secret MAC check failed$"
  ),
  kq_seal_error_passphrase = c(
    "^key export passphrase is wrong or the file was altered$",
    "^secret storage passphrase does not match its key description$"
  ),
  kq_seal_error_unknown_index = "^megolm event is older than the session's first known index$",
  kq_seal_error_state = c(
    "^SAS ephemeral key already consumed$", "^SAS shared secret is not established$"
  ),
  kq_seal_error_json = c(
    "^the R value holds ", "^not valid JSON$", "^not valid UTF-8$",
    "^a string holds an unpaired UTF-16 surrogate$",
    "^an object has two members of the same name$", "^a number is not an integer$",
    "^an integer is outside -\\(2\\^53 - 1\\) to 2\\^53 - 1$",
    "^arrays and objects nest deeper than 128 levels$", "^the text is 4 GiB or larger$",
    "^the value is not a JSON object$", "^the signatures member is not an object of objects$"
  ),
  kq_seal_error_pickle = c(
    "^invalid account pickle$", "^invalid session pickle$", "^invalid group session pickle$",
    "^invalid inbound group session pickle$", "^invalid keyring pickle$"
  )
)

# What the user reads for each class; argument errors name the argument.
native_explanations <- c(
  kq_seal_error_key = "a key text was refused",
  kq_seal_error_bad_message =
    "the message cannot be read: it is not a well-formed message of its kind",
  kq_seal_error_authentication = "the message failed its authentication check",
  kq_seal_error_passphrase = "the passphrase is wrong, or the data was altered",
  kq_seal_error_unknown_index = "the message is older than the session's first known index",
  kq_seal_error_state = "the object is not in a state that allows this call",
  kq_seal_error_json = "the value has no canonical JSON form",
  kq_seal_error_pickle =
    "the pickle cannot be read: wrong key, damaged text, or a pickle of another kind",
  kq_seal_error_internal = "an internal failure happened (please report it)"
)

# The class of a native message; anything unknown is internal.
native_class <- function(message) {
  for (class in names(native_classes)) {
    if (any(vapply(native_classes[[class]], grepl, logical(1), x = message))) return(class)
  }
  "kq_seal_error_internal"
}

# Evaluates `expr`, a `.Call()` of a routine with arguments the exported
# function has already checked, and turns a routine error into a kq.seal
# condition for the exported function whose call is `call` (worked out only
# when there is an error). `explain`, if given, is a function(class, native)
# returning a more precise message, or a list(class =, message =, fields...)
# that also replaces the class.
native_call <- function(expr, call = user_call(sys.parent()), explain = NULL) {
  tryCatch(expr, error = function(e) abort_native(e, call, explain))
}

abort_native <- function(error, call, explain = NULL) {
  native <- conditionMessage(error)
  class <- native_class(native)
  detail <- if (is.null(explain)) NULL else explain(class, native)
  fields <- list()
  if (is.list(detail)) {
    class <- detail$class
    fields <- detail[setdiff(names(detail), c("class", "message"))]
    detail <- detail$message
  }
  message <- if (!is.null(detail)) {
    detail
  } else if (class == "kq_seal_error_argument") {
    "an argument was refused"
  } else {
    native_explanations[[class]]
  }
  message <- sprintf("%s (%s).", message, native)
  do.call(kq_abort, c(list(message, class, call = call, native_message = native), fields),
          quote = TRUE)
}
