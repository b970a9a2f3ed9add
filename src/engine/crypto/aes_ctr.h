#ifndef KQS_ENGINE_CRYPTO_AES_CTR_H
#define KQS_ENGINE_CRYPTO_AES_CTR_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/bytes.h"

struct evp_cipher_ctx_st;

namespace kqs::engine {

/// AES-256 in counter mode with OpenSSL's 128-bit big-endian counter (the
/// whole 16-byte block counts, so a carry runs into the upper half). Callers
/// that need another counter split the stream and call `restart`. The key
/// schedule lives in the OpenSSL context, which wipes it when freed.
class Aes256Ctr {
 public:
  /// `key` is 32 bytes, `counter_block` 16 bytes.
  Aes256Ctr(const std::uint8_t* key, const std::uint8_t* counter_block);
  ~Aes256Ctr();
  Aes256Ctr(const Aes256Ctr&) = delete;
  Aes256Ctr& operator=(const Aes256Ctr&) = delete;

  /// XORs the next `size` bytes of keystream into `in`, writing to `out`;
  /// `out` may equal `in`. Successive calls continue one stream, also
  /// across a partly used block.
  void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t size);

  /// Continues with the same key from a new counter block, at the start of
  /// a keystream block.
  void restart(const std::uint8_t* counter_block);

 private:
  struct Free {
    void operator()(evp_cipher_ctx_st* ctx) const noexcept;
  };
  std::unique_ptr<evp_cipher_ctx_st, Free> ctx_;
};

}  // namespace kqs::engine

#endif
