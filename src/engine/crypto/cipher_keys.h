#ifndef KQS_ENGINE_CRYPTO_CIPHER_KEYS_H
#define KQS_ENGINE_CRYPTO_CIPHER_KEYS_H

#include <cstddef>

#include "engine/bytes.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine {

using AesKey = SecretArray<kAes256KeySize, struct AesKeyTag>;
using MacKey = SecretArray<32, struct MacKeyTag>;
using AesIv = SecretArray<kAesBlockSize, struct AesIvTag>;

/// AES_KEY || MAC_KEY || AES_IV: the keys that Olm messages, Megolm
/// messages and pickles are encrypted and authenticated with, each the
/// named piece of 80 bytes of HKDF output.
struct CipherKeys {
  static constexpr std::size_t kSize = 80;
  AesKey aes_key;
  MacKey mac_key;
  AesIv iv;
};

/// Splits 80 bytes of key material into its three keys.
inline CipherKeys split_cipher_keys(const SecretArray<CipherKeys::kSize>& okm) noexcept {
  static_assert(AesKey::size_bytes + MacKey::size_bytes + AesIv::size_bytes ==
                CipherKeys::kSize);
  return CipherKeys{secret_part<AesKey, 0>(okm),
                    secret_part<MacKey, AesKey::size_bytes>(okm),
                    secret_part<AesIv, AesKey::size_bytes + MacKey::size_bytes>(okm)};
}

}  // namespace kqs::engine

#endif
