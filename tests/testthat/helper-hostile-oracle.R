# What a routine must answer for given arguments. Every argument is judged
# by its kind's rule; the first argument in reading order that breaks its
# rule decides the error exactly. When all pass, the routine may raise one
# of its later messages or must return a result of its shape.

internal_failure_of <- function(routine_name) {
  sprintf("kq.seal: an internal failure happened in '%s'", routine_name)
}
INTERNAL <- "<internal failure>"

atomic_types <- c("logical", "integer", "double", "complex", "character", "raw")
is_scalar_value <- function(v) typeof(v) %in% atomic_types && length(v) == 1L

# R's own error for a raw count or message type (R's asInteger refuses raw
# values in some versions), or NULL when R converts them.
raw_conversion_error <- local({
  probed <- FALSE
  message <- NULL
  function() {
    if (!probed) {
      message <<- tryCatch({
        hostile_call(".kqs_olm_decrypt", NULL, as.raw(1), "AAAA")
        NULL
      }, error = function(e) {
        m <- conditionMessage(e)
        if (identical(m, "expected externalptr")) NULL else m
      })
      probed <<- TRUE
    }
    message
  }
})

text_error <- function(v, name) {
  if (!is_scalar_value(v)) return(sprintf("'%s' is expected to be a scalar.", name))
  if (is.character(v) && !validUTF8(v)) return(INTERNAL)
  NULL
}

count_error <- function(v, name) {
  if (!is_scalar_value(v)) return(sprintf("'%s' is expected to be a scalar.", name))
  fail <- function(detail) sprintf("'%s' cannot be a usize: %s", name, detail)
  type <- typeof(v)
  if (type == "integer" && !is.factor(v)) {
    if (is.na(v)) return(fail("Equals R's NA for integers."))
    if (v < 0) return(fail("Negative value not expected."))
    return(NULL)
  }
  if (type == "double") {
    if (!is.na(v) && v < 0) return(fail("Negative value not expected."))
    if (is.na(v) || v > 2^64 || v != trunc(v)) return(fail("Cannot convert to usize."))
    return(NULL)
  }
  if (type == "raw") return(raw_conversion_error())
  if (type == "logical") return(if (is.na(v)) fail("Equals R's NA for logical.") else NULL)
  fail("Unsupported R type.")
}

message_type_error <- function(v, name) {
  if (!is_scalar_value(v)) return(sprintf("'%s' is expected to be a scalar.", name))
  fail <- function(detail) sprintf("'%s' cannot be an integer: %s", name, detail)
  type <- typeof(v)
  if (type == "integer" && !is.factor(v)) {
    return(if (is.na(v)) fail("i32 equals R's NA for integers.") else NULL)
  }
  if (type == "double") {
    if (is.na(v)) return(fail("Equals R's NaN."))
    if (v > 2147483647) return(fail("Greater than maximum integer value."))
    if (v < -2147483648) return(fail("Less than minimum integer value."))
    if (v == -2147483648) return(fail("Equals R's NA for integers."))
    return(NULL)
  }
  if (type == "raw") return(raw_conversion_error())
  if (type == "logical") return(if (is.na(v)) fail("Equals R's NA for logical.") else NULL)
  fail("Unsupported R type.")
}

handle_tags <- c(account = "Account", olm_session = "OlmSession", group_session = "GroupSession",
                 inbound_session = "InboundGroupSession", keyring = "Keyring",
                 backup_key = "BackupKey", storage_key = "SecretStorageKey")

# The batch rules: a character vector without NA whose texts are UTF-8, and
# a numeric vector of whole numbers that a signed 64-bit integer holds.
texts_error <- function(v, name) {
  if (typeof(v) != "character") {
    return(sprintf("'%s' is expected to be a character vector.", name))
  }
  bad <- which(is.na(v) | !validUTF8(v))[1]
  if (is.na(bad)) return(NULL)
  if (is.na(v[[bad]])) sprintf("'%s' holds NA.", name) else INTERNAL
}

# A text the routine checks for UTF-8 itself, with its own message.
reported_text_error <- function(v, name, message) {
  if (!is_scalar_value(v)) return(sprintf("'%s' is expected to be a scalar.", name))
  if (is.character(v) && !validUTF8(v)) return(message)
  NULL
}

numbers_error <- function(v, name) {
  if (!typeof(v) %in% c("integer", "double") || is.factor(v)) {
    return(sprintf("'%s' is expected to be a numeric vector.", name))
  }
  x <- as.double(v)
  if (any(is.na(x) | !is.finite(x) | x != trunc(x) | x >= 2^63 | x < -2^63)) {
    return(sprintf("'%s' holds a value that is not a whole number.", name))
  }
  NULL
}

handle_error <- function(e, kind) {
  is_ptr <- typeof(e$value) == "externalptr"
  if (kind == "sas") {
    if (!is_ptr) return("expected a SAS handle")
    return(if (identical(e$handle, "sas")) NULL else "expected a live SAS handle")
  }
  if (!is_ptr) return("expected externalptr")
  if (identical(e$handle, kind)) return(NULL)
  if (identical(e$handle, paste0("released:", kind))) return(INTERNAL)
  sprintf("expected a kq.seal::%s handle", handle_tags[[kind]])
}

argument_error <- function(e, kind, name) {
  v <- e$value
  switch(kind,
    text = text_error(v, name),
    backup_text = reported_text_error(v, name, "backup JSON is not valid UTF-8"),
    texts = texts_error(v, name),
    numbers = numbers_error(v, name),
    count = count_error(v, name),
    message_type = message_type_error(v, name),
    raw = if (typeof(v) == "raw") NULL else "expected raw vector",
    json = NULL,  # any R value: refusals are content messages
    pickle_key = if (typeof(v) != "raw") "key must be raw(32)" else if (length(v) != 32L)
      sprintf("key must be raw(32) (got %d bytes)", length(v)),
    handle_error(e, kind))
}

# The expected outcome of a call: list(error = exact message) or
# list(allowed = messages, success = whether a result may come back).
expected_outcome <- function(routine, entries) {
  for (name in routine$read) {
    error <- argument_error(entries[[name]], routine$args[[name]], name)
    if (!is.null(error)) {
      return(list(error = if (identical(error, INTERNAL)) internal_failure_of(routine$name) else error))
    }
  }
  allowed <- routine$content
  success <- TRUE
  for (name in routine$after) {
    error <- argument_error(entries[[name]], routine$args[[name]], name)
    if (!is.null(error)) {
      allowed <- c(allowed, error)
      success <- FALSE
    }
  }
  list(allowed = allowed, success = success)
}

# NULL when `outcome` (list(error = message) or list(value = result)) is
# what the routine may answer, else what is wrong with it.
judge_outcome <- function(routine, expected, outcome) {
  if (!is.null(expected$error)) {
    if (identical(outcome$error, expected$error)) return(NULL)
    return(sprintf("expected error \"%s\", got %s", expected$error, describe_outcome(outcome)))
  }
  if (!is.null(outcome$error)) {
    if (outcome$error %in% expected$allowed) return(NULL)
    return(sprintf("unexpected error \"%s\"", outcome$error))
  }
  if (!expected$success) return("returned a result where an error was due")
  if (!isTRUE(routine$result(outcome$value))) return("result has the wrong shape")
  NULL
}

describe_outcome <- function(outcome) {
  if (!is.null(outcome$error)) sprintf("error \"%s\"", outcome$error) else "a result"
}
