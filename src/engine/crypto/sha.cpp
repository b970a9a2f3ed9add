// The low-level SHA-256 interface is deprecated in OpenSSL 3 in favour of
// EVP, but EVP fetches the algorithm and allocates a context on every use,
// which costs about a microsecond per HMAC; chain keys and the Megolm ratchet
// do thousands of them. The low-level interface runs the same accelerated
// block function with no such overhead.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "engine/crypto/sha.h"

#include <openssl/sha.h>

#include "engine/crypto/library_call.h"
#include "engine/secret/wipe.h"

namespace kqs::engine {

static_assert(sizeof(SHA256_CTX) <= 128, "SHA256_CTX does not fit the state buffer");

namespace {
SHA256_CTX* context(std::array<std::uint8_t, 128>& state) {
  return reinterpret_cast<SHA256_CTX*>(state.data());
}
}  // namespace

Sha256::Sha256() { restart(); }

Sha256::~Sha256() { wipe(state_.data(), state_.size()); }

Sha256 Sha256::clone() const noexcept { return Sha256(state_); }

void Sha256::restart() {
  require_library(SHA256_Init(context(state_)) == 1, "SHA256_Init");
}

void Sha256::update(ByteView data) {
  if (data.empty()) return;
  require_library(SHA256_Update(context(state_), data.data(), data.size()) == 1,
                  "SHA256_Update");
}

void Sha256::finish(std::uint8_t* out) {
  require_library(SHA256_Final(out, context(state_)) == 1, "SHA256_Final");
}

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest;
  Sha256 hash;
  hash.update(data);
  hash.finish(digest.data());
  return digest;
}

void sha512(ByteView data, std::uint8_t* out) {
  require_library(SHA512(data.data(), data.size(), out) != nullptr, "SHA512");
}

}  // namespace kqs::engine
