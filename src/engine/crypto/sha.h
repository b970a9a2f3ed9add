#ifndef KQS_ENGINE_CRYPTO_SHA_H
#define KQS_ENGINE_CRYPTO_SHA_H

#include <array>
#include <cstdint>

#include "engine/bytes.h"

namespace kqs::engine {

/// Streaming SHA-256 over OpenSSL's block function (SHA-NI where the CPU has
/// it). The state is wiped on destruction since it may have absorbed keys.
class Sha256 {
 public:
  Sha256() noexcept;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// Starts a new hash in the same state buffer.
  void restart() noexcept;
  void update(ByteView data) noexcept;
  /// Writes the 32-byte digest; the object must not be updated afterwards.
  void finish(std::uint8_t* out) noexcept;

 private:
  alignas(16) std::array<std::uint8_t, 128> state_;  // holds an OpenSSL SHA256_CTX
};

Sha256Digest sha256(ByteView data) noexcept;

/// SHA-512 of `data` into 64 bytes at `out`.
void sha512(ByteView data, std::uint8_t* out) noexcept;

}  // namespace kqs::engine

#endif
