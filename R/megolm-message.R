# The message index a Megolm message declares in its public header (the
# version byte 3, then the index as protobuf field 1, a varint), read without
# any session; NULL when the text does not start that way.
megolm_message_index <- function(ciphertext) {
  bytes <- base64_bytes(substr(ciphertext, 1L, 16L))
  if (length(bytes) < 3L || bytes[[1]] != 3L || bytes[[2]] != 0x08L) return(NULL)
  index <- 0
  for (i in seq(3L, min(length(bytes), 7L))) {
    index <- index + bitwAnd(bytes[[i]], 0x7FL) * 128^(i - 3L)
    if (bytes[[i]] < 0x80L) return(index)
  }
  NULL
}

# Standard base64 (unpadded) to byte values; the characters after the last
# whole group of four are ignored, as are those after a character outside
# the alphabet.
base64_bytes <- function(text) {
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  values <- match(strsplit(text, "", fixed = TRUE)[[1]], alphabet) - 1L
  if (anyNA(values)) values <- values[seq_len(which(is.na(values))[[1]] - 1L)]
  values <- values[seq_len(length(values) - length(values) %% 4L)]
  if (!length(values)) return(integer())
  groups <- matrix(values, nrow = 4L)
  n <- groups[1L, ] * 262144L + groups[2L, ] * 4096L + groups[3L, ] * 64L + groups[4L, ]
  as.vector(rbind(n %/% 65536L, (n %/% 256L) %% 256L, n %% 256L))
}
