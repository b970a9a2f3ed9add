# Calls a registered routine by its registration name, as the package's own
# R code does, through the registered symbol object.
routine <- function(name) get(name, envir = asNamespace("kq.seal"))
kqs <- function(name, ...) .Call(routine(paste0(".kqs_", name)), ...)
sas <- function(name, ...) .Call(routine(paste0(".sas__kqs_sas_", name)), ...)
attachment <- function(name, ...) {
  .Call(routine(paste0(".attachment__kqs_attachment_", name)), ...)
}

# An error whose message is exactly `message`.
expect_error_message <- function(object, message) {
  expect_error(object, message, fixed = TRUE, class = "simpleError")
}

# The error R shows for an internal failure in a routine.
internal_failure <- function(routine_name) {
  sprintf("kq.seal: an internal failure happened in '%s'", routine_name)
}

# A handle of the same kind whose object is gone, as after saving and
# restoring an R workspace.
released_copy <- function(handle) unserialize(serialize(handle, NULL))

b64_decode <- function(text) {
  # Standard base64 with or without padding, for reading results.
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  chars <- strsplit(sub("=+$", "", text), "")[[1]]
  bits <- unlist(lapply(match(chars, alphabet) - 1L, function(v) rev(as.integer(intToBits(v))[1:6])))
  bits <- bits[seq_len(length(bits) - length(bits) %% 8)]
  if (!length(bits)) return(raw(0))
  as.raw(colSums(matrix(bits, nrow = 8) * 2^(7:0)))
}

b64_encode <- function(bytes, pad = FALSE) {
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  if (!length(bytes)) return("")
  bits <- unlist(lapply(as.integer(bytes), function(v) rev(as.integer(intToBits(v))[1:8])))
  bits <- c(bits, rep(0L, (6 - length(bits) %% 6) %% 6))
  text <- paste(alphabet[colSums(matrix(bits, nrow = 6) * 2^(5:0)) + 1L], collapse = "")
  if (pad) text <- paste0(text, strrep("=", (4 - nchar(text) %% 4) %% 4))
  text
}

# The routines of the package's second library, kq.seal.client.so.
kqc <- function(name, ...) .Call(routine(paste0(".kqc_", name)), ...)
