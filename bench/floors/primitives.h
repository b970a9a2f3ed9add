// The primitives every floor is made of, called straight through libsodium
// and OpenSSL with nothing of kq.seal in between. Where a library offers
// several routes to the same result, the fastest one is used, so that a
// floor is never inflated by a slow wrapper.
#ifndef KQS_BENCH_FLOORS_PRIMITIVES_H
#define KQS_BENCH_FLOORS_PRIMITIVES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;

namespace kqs_bench {

using Byte = std::uint8_t;

/// HMAC-SHA-256 (key of at most 64 bytes) over OpenSSL's SHA-256. OpenSSL's
/// own HMAC() and EVP_MAC fetch and allocate on every call, which costs
/// several times a short HMAC; the block function underneath is the same.
void hmac_sha256(const Byte* key, std::size_t key_size, const Byte* data,
                 std::size_t size, Byte out[32]);

/// HKDF-SHA-256 (RFC 5869) from the HMAC above.
void hkdf_sha256(const Byte* salt, std::size_t salt_size, const Byte* ikm,
                 std::size_t ikm_size, std::string_view info, Byte* out,
                 std::size_t size);

/// AES-256 through OpenSSL's EVP interface with one context kept for all
/// calls, so that no call pays for an allocation.
class EvpCipher {
 public:
  explicit EvpCipher(const char* name);
  ~EvpCipher();
  EvpCipher(const EvpCipher&) = delete;
  EvpCipher& operator=(const EvpCipher&) = delete;

  /// CBC with PKCS#7 padding (or CTR); returns the bytes written.
  std::size_t encrypt(const Byte* key, const Byte* iv, const Byte* in, std::size_t size,
                      Byte* out);
  std::size_t decrypt(const Byte* key, const Byte* iv, const Byte* in, std::size_t size,
                      Byte* out);

 private:
  // `enc` is 1 to encrypt, 0 to decrypt.
  std::size_t run(int enc, const Byte* key, const Byte* iv, const Byte* in,
                  std::size_t size, Byte* out);

  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* ctx_;
};

/// SHA-256 through OpenSSL's one-shot call.
void sha256(const Byte* data, std::size_t size, Byte out[32]);

/// A fresh X25519 key pair: 32 bytes from libsodium's generator and the
/// public key by libsodium's fixed-base multiplication (the faster of its
/// two routes to a public key).
void x25519_keygen(Byte secret[32], Byte public_key[32]);
/// X25519(secret, peer) by libsodium; the all-zero output is not refused.
void x25519(const Byte secret[32], const Byte peer[32], Byte out[32]);
/// X25519(secret, 9) by libsodium's fixed-base multiplication.
void x25519_public(const Byte secret[32], Byte public_key[32]);

/// A fresh Ed25519 key pair from a random 32-byte seed (libsodium).
void ed25519_keygen(Byte public_key[32], Byte secret[64]);

/// Base64 (standard alphabet) through OpenSSL's block coder; returns the
/// text's length. The decoder takes text whose length is a multiple of 4.
std::size_t base64_encode(const Byte* in, std::size_t size, char* out);
std::size_t base64_decode(const char* in, std::size_t size, Byte* out);

/// Prepares libsodium; false when it cannot run.
bool initialise_primitives();

}  // namespace kqs_bench

#endif
