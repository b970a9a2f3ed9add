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
  /// Every step throws LibraryFailure if OpenSSL reports failure.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// A copy of the running hash (its state may hold key material, hence no
  /// implicit copies).
  Sha256 clone() const noexcept;
  /// Starts a new hash in the same state buffer.
  void restart();
  void update(ByteView data);
  /// Writes the 32-byte digest; the object must not be updated afterwards.
  void finish(std::uint8_t* out);

 private:
  using State = std::array<std::uint8_t, 128>;  // holds an OpenSSL SHA256_CTX
  explicit Sha256(const State& state) noexcept : state_(state) {}

  alignas(16) State state_;
};

Sha256Digest sha256(ByteView data);

/// SHA-512 of `data` into 64 bytes at `out`.
void sha512(ByteView data, std::uint8_t* out);

}  // namespace kqs::engine

#endif
