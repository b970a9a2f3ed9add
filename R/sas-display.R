#' Show SAS bytes as emoji or numbers
#'
#' The two ways Matrix clients show the short authentication string: seven
#' emoji from a fixed table of 64, taken from the first 42 bits of the SAS
#' bytes (6 bits each), or three numbers from 1000 to 9191, taken from the
#' first 39 bits (13 bits each, plus 1000). Both users compare what their
#' screens show.
#'
#' @param bytes The 6 bytes from [sas_bytes()].
#' @return `sas_emoji()`: a data frame of 7 rows with `index` (0 to 63),
#'   `emoji` and `description` (the English name). `sas_decimals()`: an
#'   integer vector of length 3.
#' @section Errors:
#' `kq_seal_error_argument` when `bytes` is not a raw vector of at least 6
#' bytes. See [kq_seal_errors].
#' @examples
#' sas_emoji(as.raw(c(0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc)))
#' sas_decimals(as.raw(c(0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc)))
#' @export
sas_emoji <- function(bytes) {
  bits <- sas_bits(bytes, 42L, current_call())
  index <- vapply(0:6, function(i) bits_value(bits[i * 6L + 1:6]), integer(1))
  table <- sas_emoji_table()
  row <- match(index, table$number)
  data.frame(index = index, emoji = table$emoji[row], description = table$description[row],
             stringsAsFactors = FALSE)
}

#' @rdname sas_emoji
#' @export
sas_decimals <- function(bytes) {
  bits <- sas_bits(bytes, 39L, current_call())
  vapply(0:2, function(i) bits_value(bits[i * 13L + 1:13]) + 1000L, integer(1))
}

# The first `n` bits of `bytes`, most significant first.
sas_bits <- function(bytes, n, call) {
  if (missing(bytes) || !is.raw(bytes) || length(bytes) < 6L) {
    if (missing(bytes)) abort_argument("bytes", "supplied", call = call)
    abort_argument("bytes", "the 6 raw bytes from sas_bytes()", bytes, call)
  }
  bits <- unlist(lapply(as.integer(bytes[1:6]), function(b) (b %/% 2^(7:0)) %% 2))
  bits[seq_len(n)]
}

bits_value <- function(bits) as.integer(sum(bits * 2^(rev(seq_along(bits)) - 1L)))

sas_emoji_table <- function() {
  path <- system.file("extdata", "sas-emoji.tsv", package = "kq.seal")
  utils::read.delim(path, encoding = "UTF-8", stringsAsFactors = FALSE, quote = "")
}
