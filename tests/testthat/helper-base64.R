# Standard padded base64 of raw bytes, for tests that build texts by hand.
# Written in R because jsonlite's base64_enc() (1.8.4, Debian's) never frees
# its output buffer, which memcheck reports as a leak on every call.
base64_text <- function(bytes) {
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  pad <- (3L - length(bytes) %% 3L) %% 3L
  b <- matrix(as.integer(c(bytes, as.raw(rep(0L, pad)))), nrow = 3L)
  v <- b[1L, ] * 65536L + b[2L, ] * 256L + b[3L, ]
  sextets <- rbind(v %/% 262144L, v %/% 4096L %% 64L, v %/% 64L %% 64L, v %% 64L)
  chars <- alphabet[as.vector(sextets) + 1L]
  if (pad > 0L) chars[length(chars) - seq_len(pad) + 1L] <- "="
  paste(chars, collapse = "")
}
