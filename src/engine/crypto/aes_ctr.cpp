#include "engine/crypto/aes_ctr.h"

#include <openssl/evp.h>

#include <algorithm>

#include "engine/crypto/library_call.h"

namespace kqs::engine {

namespace {

// Fetched once: a fetch per call costs more than encrypting a short input.
const EVP_CIPHER* aes256_ctr() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  require_library(cipher != nullptr, "EVP_CIPHER_fetch (AES-256-CTR)");
  return cipher;
}

// OpenSSL measures lengths in int; longer inputs are fed in pieces, which
// continue the stream exactly.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

}  // namespace

void Aes256Ctr::Free::operator()(evp_cipher_ctx_st* ctx) const noexcept {
  EVP_CIPHER_CTX_free(ctx);
}

Aes256Ctr::Aes256Ctr(const std::uint8_t* key, const std::uint8_t* counter_block)
    : ctx_(EVP_CIPHER_CTX_new()) {
  require_library(ctx_ != nullptr, "EVP_CIPHER_CTX_new (AES-256-CTR)");
  require_library(
      EVP_EncryptInit_ex2(ctx_.get(), aes256_ctr(), key, counter_block, nullptr) == 1,
      "EVP_EncryptInit_ex2 (AES-256-CTR)");
}

Aes256Ctr::~Aes256Ctr() = default;

void Aes256Ctr::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = std::min(size, kMaxPiece);
    int written = 0;
    require_library(
        EVP_EncryptUpdate(ctx_.get(), out, &written, in, static_cast<int>(piece)) == 1,
        "EVP_EncryptUpdate (AES-256-CTR)");
    in += piece;
    out += piece;
    size -= piece;
  }
}

void Aes256Ctr::restart(const std::uint8_t* counter_block) {
  // No cipher and no key: OpenSSL keeps the key schedule and takes the new
  // counter block, dropping any partly used keystream block.
  require_library(
      EVP_EncryptInit_ex2(ctx_.get(), nullptr, nullptr, counter_block, nullptr) == 1,
      "EVP_EncryptInit_ex2 (AES-256-CTR restart)");
}

}  // namespace kqs::engine
