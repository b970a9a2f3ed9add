#include "engine/crypto/pbkdf2.h"

#include <openssl/evp.h>

#include <climits>
#include <new>
#include <stdexcept>

namespace kqs::engine {

void pbkdf2_hmac_sha512(ByteView passphrase, ByteView salt, std::uint32_t rounds,
                        std::uint8_t* out, std::size_t size) {
  constexpr std::size_t kIntMax = INT_MAX;
  if (rounds == 0 || rounds > kIntMax || passphrase.size() > kIntMax ||
      salt.size() > kIntMax || size > kIntMax) {
    throw std::length_error("PBKDF2 argument out of range");
  }
  // OpenSSL reads an empty passphrase through a null pointer as "", but an
  // empty salt must still be a valid pointer.
  static const unsigned char kEmpty = 0;
  const char* pass =
      passphrase.empty() ? "" : reinterpret_cast<const char*>(passphrase.data());
  const unsigned char* salt_data = salt.empty() ? &kEmpty : salt.data();
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passphrase.size()), salt_data,
                        static_cast<int>(salt.size()), static_cast<int>(rounds),
                        EVP_sha512(), static_cast<int>(size), out) != 1) {
    throw std::bad_alloc();
  }
}

}  // namespace kqs::engine
