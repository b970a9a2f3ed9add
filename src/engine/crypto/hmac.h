#ifndef KQS_ENGINE_CRYPTO_HMAC_H
#define KQS_ENGINE_CRYPTO_HMAC_H

#include "engine/bytes.h"
#include "engine/crypto/sha.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine {

using HmacSha256Output = SecretArray<32>;

/// Streaming HMAC-SHA-256 (RFC 2104). Keys longer than the 64-byte block are
/// hashed first, as the RFC says.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  void update(ByteView data) { inner_.update(data); }
  HmacSha256Output finish();

  /// A copy in the current state: MACs of several messages under one key
  /// start from a copy of the keyed state instead of hashing the key again.
  HmacSha256 clone() const noexcept;

 private:
  HmacSha256(const SecretArray<64>& pad, const Sha256& inner) noexcept
      : pad_(pad.clone()), inner_(inner.clone()) {}

  SecretArray<64> pad_;  // the key block, XORed with the inner pad
  Sha256 inner_;
};

/// HMAC-SHA-256 of `data` under `key`.
HmacSha256Output hmac_sha256(ByteView key, ByteView data);

}  // namespace kqs::engine

#endif
