#include "engine/crypto/ed25519.h"

#include <sodium.h>

#include <cstring>

#include "engine/crypto/field25519.h"
#include "engine/crypto/random.h"
#include "engine/crypto/sha.h"
#include "engine/secret/wipe.h"

namespace kqs::engine {

Ed25519KeyPair Ed25519KeyPair::generate() {
  Ed25519Seed seed;
  random_fill(seed.data(), seed.size());
  return from_seed(seed);
}

Ed25519KeyPair Ed25519KeyPair::from_seed(const Ed25519Seed& seed) {
  Ed25519KeyPair pair;
  pair.form_ = Form::Normal;
  pair.seed_ = seed.clone();
  crypto_sign_seed_keypair(pair.public_key_.data(), pair.sodium_secret_.data(), seed.data());
  return pair;
}

Ed25519KeyPair Ed25519KeyPair::from_expanded(const Ed25519ExpandedKey& expanded) {
  Ed25519KeyPair pair;
  pair.form_ = Form::Expanded;
  pair.expanded_ = expanded.clone();

  // a = clamp(bytes 0..31), as RFC 8032 derives it from the hash of a seed.
  SecretArray<64> wide;
  std::memcpy(wide.data(), expanded.data(), 32);
  wide[0] &= 248;
  wide[31] &= 63;
  wide[31] |= 64;
  // A = a * B. The clamped scalar is below 2^255, which the base-point
  // multiplication takes as is.
  crypto_scalarmult_ed25519_base_noclamp(pair.public_key_.data(), wide.data());
  // Keep a mod L for signing; the rest of `wide` is zero.
  crypto_core_ed25519_scalar_reduce(pair.scalar_.data(), wide.data());
  return pair;
}

Ed25519KeyPair Ed25519KeyPair::clone() const {
  return form_ == Form::Normal ? from_seed(seed_) : from_expanded(expanded_);
}

Ed25519Signature Ed25519KeyPair::sign(ByteView message) const {
  if (form_ == Form::Expanded) return sign_expanded(message);
  Ed25519Signature signature;
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       sodium_secret_.data());
  return signature;
}

// RFC 8032 section 5.1.6 from the expanded key: r = H(prefix || M) mod L,
// R = r B, k = H(R || A || M) mod L, S = r + k a mod L.
Ed25519Signature Ed25519KeyPair::sign_expanded(ByteView message) const {
  SecretArray<64> digest;
  SecretArray<32> r;
  {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, expanded_.data() + 32, 32);
    crypto_hash_sha512_update(&state, message.data(), message.size());
    crypto_hash_sha512_final(&state, digest.data());
    wipe(&state, sizeof state);
  }
  crypto_core_ed25519_scalar_reduce(r.data(), digest.data());

  Ed25519Signature signature;
  // r is zero only with probability 2^-252; R is then the identity, which the
  // call writes before it reports the zero scalar.
  crypto_scalarmult_ed25519_base_noclamp(signature.data(), r.data());

  std::uint8_t k_hash[64];
  std::uint8_t k[32];
  {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, signature.data(), 32);
    crypto_hash_sha512_update(&state, public_key_.data(), public_key_.size());
    crypto_hash_sha512_update(&state, message.data(), message.size());
    crypto_hash_sha512_final(&state, k_hash);
  }
  crypto_core_ed25519_scalar_reduce(k, k_hash);

  SecretArray<32> ka;
  crypto_core_ed25519_scalar_mul(ka.data(), k, scalar_.data());
  crypto_core_ed25519_scalar_add(signature.data() + 32, r.data(), ka.data());
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& key, ByteView message,
                    const Ed25519Signature& signature) noexcept {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

namespace {

// The 255-bit y of an encoding (sign bit cleared) is at least p = 2^255 - 19:
// bytes 1..30 all 0xff, the top byte 0x7f and the lowest at least 0xed.
bool y_at_least_p(const std::uint8_t* s) noexcept {
  if ((s[31] & 0x7f) != 0x7f || s[0] < 0xed) return false;
  for (int i = 1; i < 31; ++i) {
    if (s[i] != 0xff) return false;
  }
  return true;
}

// x = 0 exactly when y^2 = 1, that is y = 1 or y = p - 1 (the canonical
// encodings only; the caller has refused y >= p).
bool y_gives_zero_x(const std::uint8_t* s) noexcept {
  const bool low_one = s[0] == 0x01, low_p_minus_one = s[0] == 0xec;
  if (!low_one && !low_p_minus_one) return false;
  const std::uint8_t middle = low_one ? 0x00 : 0xff;
  for (int i = 1; i < 31; ++i) {
    if (s[i] != middle) return false;
  }
  return (s[31] & 0x7f) == (low_one ? 0x00 : 0x7f);
}

}  // namespace

bool ed25519_point_decodes(const Ed25519PublicKey& key) noexcept {
  // RFC 8032 section 5.1.3 refuses a y-coordinate at or above p and the
  // sign bit set on x = 0; libsodium's decoding accepts both, so they are
  // refused here first.
  const std::uint8_t* s = key.data();
  if (y_at_least_p(s)) return false;
  if ((s[31] & 0x80) != 0 && y_gives_zero_x(s)) return false;
  return field25519::y_has_x(s);
}

}  // namespace kqs::engine
