# R-level cases: a SAS verification's computations and 64 MiB attachments.

sas_cases <- function() {
  sas_new <- routine(".sas__kqs_sas_new")
  sas_public <- routine(".sas__kqs_sas_public")
  establish <- routine(".sas__kqs_sas_establish")
  sas_bytes <- routine(".sas__kqs_sas_bytes")
  sas_mac <- routine(".sas__kqs_sas_mac")
  # Texts of the sizes a verification uses, as in the engine benchmark.
  info <- strrep("i", 160)
  input <- strrep("k", 44)

  list(
    r_case("sas", "sas", 0, 100, function(calls) {
      peer <- .Call(sas_public, .Call(sas_new))
      list(run = function(n) {
        cpu_seconds(for (i in seq_len(n)) {
          sas <- .Call(sas_new)
          .Call(establish, sas, peer)
          .Call(sas_bytes, sas, info)
          .Call(sas_mac, sas, input, info)
        })
      })
    })
  )
}

attachment_cases <- function() {
  encrypt <- routine(".attachment__kqs_attachment_encrypt")
  decrypt <- routine(".attachment__kqs_attachment_decrypt")
  size <- 64 * 1024^2
  data <- as.raw(rep_len(0:255, size))

  # Each call returns a fresh 64 MiB vector: the kernel zeroes its pages on
  # first write, which the floor (writing into buffers it has used before)
  # does not pay.
  list(
    r_case("attachment_encrypt_64MiB", "attachment", size, 1, function(calls) {
      list(run = function(n) cpu_seconds(for (i in seq_len(n)) .Call(encrypt, data)))
    }),
    r_case("attachment_decrypt_64MiB", "attachment", size, 1, function(calls) {
      sealed <- .Call(encrypt, data)
      list(run = function(n) {
        cpu_seconds(for (i in seq_len(n)) {
          .Call(decrypt, sealed$data, sealed$key, sealed$iv, sealed$sha256)
        })
      })
    })
  )
}
