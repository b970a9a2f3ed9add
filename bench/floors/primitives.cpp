// The low-level SHA-256 interface is deprecated in OpenSSL 3 but is the one
// with no per-call fetch or allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "floors/primitives.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kqs_bench {

// The result is standard HMAC for keys of up to 64 bytes, which are padded with zeros to the block
// size. Key and data are fully read before out is written, so out may overlap either of them.
void hmac_sha256(const Byte* key, std::size_t key_size, const Byte* data,
                 std::size_t size, Byte out[32]) {
  Byte pad[64] = {0};
  std::memcpy(pad, key, std::min<std::size_t>(key_size, sizeof pad));
  for (Byte& b : pad) b ^= 0x36;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, sizeof pad);
  SHA256_Update(&ctx, data, size);
  Byte inner[32];
  SHA256_Final(inner, &ctx);
  // One XOR with 0x36 ^ 0x5c = 0x6a removes the inner mask and applies the outer one: a zero
  // padding byte goes from 0x36 to 0x5c.
  for (Byte& b : pad) b ^= 0x36 ^ 0x5c;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, sizeof pad);
  SHA256_Update(&ctx, inner, sizeof inner);
  SHA256_Final(out, &ctx);
}

// Extracts a 32-byte key from ikm, then expands it block by block. An empty salt leaves an
// all-zero HMAC key block, the same as HKDF's default salt. The counter is one byte, so size must
// not exceed 255 * 32 = 8160.
void hkdf_sha256(const Byte* salt, std::size_t salt_size, const Byte* ikm,
                 std::size_t ikm_size, std::string_view info, Byte* out,
                 std::size_t size) {
  Byte prk[32];
  hmac_sha256(salt, salt_size, ikm, ikm_size, prk);
  // T(i) = HMAC(PRK, T(i-1) || info || i); at most 32 + info + 1 bytes.
  Byte block[32 + 256 + 1];
  if (info.size() > 256) throw std::length_error("HKDF info too long for the floor");
  Byte t[32];
  std::size_t done = 0;
  for (Byte counter = 1; done < size; ++counter) {
    std::size_t n = 0;
    // The first block has no predecessor, so its input starts directly with info.
    if (counter > 1) {
      std::memcpy(block, t, 32);
      n = 32;
    }
    std::memcpy(block + n, info.data(), info.size());
    n += info.size();
    block[n++] = counter;
    hmac_sha256(prk, sizeof prk, block, n, t);
    // The last block may be cut short: 80 bytes take 32, 32 and 16.
    const std::size_t take = std::min<std::size_t>(32, size - done);
    std::memcpy(out + done, t, take);
    done += take;
  }
}

// The cipher is fetched and the context allocated once here, so that repeated runs don't pay for
// either.
EvpCipher::EvpCipher(const char* name)
    : cipher_(EVP_CIPHER_fetch(nullptr, name, nullptr)), ctx_(EVP_CIPHER_CTX_new()) {
  if (cipher_ == nullptr || ctx_ == nullptr) throw std::bad_alloc();
}

EvpCipher::~EvpCipher() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_CIPHER_free(cipher_);
}

namespace {
// OpenSSL counts in int: longer inputs go in pieces, which continue the stream.
constexpr std::size_t kPiece = std::size_t{1} << 30;
}  // namespace

// Returns the bytes written. CBC padding is on by default, so encrypting 1024 bytes gives 1040 and
// out needs that room; CTR keeps the length.
std::size_t EvpCipher::run(int enc, const Byte* key, const Byte* iv, const Byte* in,
                           std::size_t size, Byte* out) {
  // Setting key and IV again restarts the reused context, so nothing carries over from the
  // previous message.
  EVP_CipherInit_ex2(ctx_, cipher_, key, iv, enc, nullptr);
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < size; offset += kPiece) {
    int len = 0;
    EVP_CipherUpdate(ctx_, out + written, &len, in + offset,
                     static_cast<int>(std::min(kPiece, size - offset)));
    // Output advances by len, not by the input offset, because CBC decryption holds back the last
    // block until the final call.
    written += static_cast<std::size_t>(len);
  }
  int len = 0;
  EVP_CipherFinal_ex(ctx_, out + written, &len);
  return written + static_cast<std::size_t>(len);
}

std::size_t EvpCipher::encrypt(const Byte* key, const Byte* iv, const Byte* in,
                               std::size_t size, Byte* out) {
  return run(1, key, iv, in, size, out);
}

std::size_t EvpCipher::decrypt(const Byte* key, const Byte* iv, const Byte* in,
                               std::size_t size, Byte* out) {
  return run(0, key, iv, in, size, out);
}

void sha256(const Byte* data, std::size_t size, Byte out[32]) { SHA256(data, size, out); }

void x25519_keygen(Byte secret[32], Byte public_key[32]) {
  randombytes_buf(secret, 32);
  crypto_scalarmult_curve25519_base(public_key, secret);
}

void x25519(const Byte secret[32], const Byte peer[32], Byte out[32]) {
  // The floor measures the multiplication; a zero output is not its concern.
  if (crypto_scalarmult_curve25519(out, secret, peer) != 0) std::memset(out, 0, 32);
}

void x25519_public(const Byte secret[32], Byte public_key[32]) {
  crypto_scalarmult_curve25519_base(public_key, secret);
}

void ed25519_keygen(Byte public_key[32], Byte secret[64]) {
  Byte seed[32];
  randombytes_buf(seed, sizeof seed);
  crypto_sign_seed_keypair(public_key, secret, seed);
}

// Writes padded base64 and a terminating NUL that the returned count leaves out, so out needs
// (size + 2) / 3 * 4 + 1 bytes. Pieces divisible by 3 keep padding out of the middle of the text.
std::size_t base64_encode(const Byte* in, std::size_t size, char* out) {
  std::size_t written = 0;
  // EVP_EncodeBlock takes an int count; whole groups of 3 bytes per piece.
  constexpr std::size_t kGroupPiece = std::size_t{3} << 28;
  for (std::size_t offset = 0; offset < size; offset += kGroupPiece) {
    const int n = static_cast<int>(std::min(kGroupPiece, size - offset));
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out + written), in + offset, n));
  }
  return written;
}

// Padding characters count as decoded zero bytes: 8 bytes encode to 12 characters and come back as
// 9. Callers must therefore know the real length and leave room for the extra. Malformed input
// gives 0.
std::size_t base64_decode(const char* in, std::size_t size, Byte* out) {
  const int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(in),
                                static_cast<int>(size));
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// sodium_init returns 1 when the library is already initialised, so repeated calls also succeed.
bool initialise_primitives() { return sodium_init() >= 0; }

}  // namespace kqs_bench
