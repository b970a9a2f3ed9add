/*
 * Encrypts and decrypts whole messages with AES-256-CBC and PKCS#7 padding through OpenSSL's EVP
 * interface. Each call makes its own context, feeds the input in int-sized chunks and lets the
 * final call add or check the padding. Only the fetched cipher is shared between calls. Ciphertext
 * is returned as plain Bytes, decrypted text as SecretBytes.
 */
#include "engine/crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <memory>

#include "engine/crypto/library_call.h"
#include "engine/error.h"

namespace kqs::engine {

namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Fetched once: a fetch per call costs more than encrypting a short message.
const EVP_CIPHER* aes256_cbc() {
  // Initialized once, even with concurrent first callers, and kept for the life of the process. A
  // failed fetch is kept too, so later calls report it again without retrying.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  require_library(cipher != nullptr, "EVP_CIPHER_fetch (AES-256-CBC)");
  return cipher;
}

CipherContext new_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  require_library(ctx != nullptr, "EVP_CIPHER_CTX_new (AES-256-CBC)");
  return ctx;
}

// OpenSSL measures lengths in int; inputs beyond that are split.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

Bytes aes256_cbc_encrypt(const std::uint8_t* key, const std::uint8_t* iv,
                         ByteView plaintext, std::size_t spare) {
  CipherContext ctx = new_context();
  require_library(EVP_EncryptInit_ex2(ctx.get(), aes256_cbc(), key, iv, nullptr) == 1,
                  "EVP_EncryptInit_ex2 (AES-256-CBC)");
  // Padding is always added, so a full block follows even aligned input: 20 bytes give 32, and 32
  // give 48.
  const std::size_t padded =
      plaintext.size() / kAesBlockSize * kAesBlockSize + kAesBlockSize;
  Bytes out;
  // Reserving before the resize makes one allocation that already includes the spare room.
  out.reserve(padded + spare);
  out.resize(padded);
  std::size_t written = 0;
  // CBC state and any incomplete block stay in the context between chunks, so splitting does not
  // change the result. Empty input skips the loop, and the final call writes one block of padding.
  for (std::size_t offset = 0; offset < plaintext.size(); offset += kMaxChunk) {
    const std::size_t n = std::min(kMaxChunk, plaintext.size() - offset);
    int len = 0;
    require_library(
        EVP_EncryptUpdate(ctx.get(), out.data() + written, &len,
                          plaintext.data() + offset, static_cast<int>(n)) == 1,
        "EVP_EncryptUpdate (AES-256-CBC)");
    written += static_cast<std::size_t>(len);
  }
  int len = 0;
  require_library(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) == 1,
                  "EVP_EncryptFinal_ex (AES-256-CBC)");
  written += static_cast<std::size_t>(len);
  out.resize(written);
  return out;
}

SecretBytes aes256_cbc_decrypt(const std::uint8_t* key, const std::uint8_t* iv,
                               ByteView ciphertext, std::size_t spare) {
  // Padded ciphertext has at least one whole block, so other lengths are refused before any
  // OpenSSL work.
  if (ciphertext.empty() || ciphertext.size() % kAesBlockSize != 0) {
    fail(ErrorCode::BadPadding);
  }
  CipherContext ctx = new_context();
  require_library(EVP_DecryptInit_ex2(ctx.get(), aes256_cbc(), key, iv, nullptr) == 1,
                  "EVP_DecryptInit_ex2 (AES-256-CBC)");
  // The extra block is there because EVP_DecryptUpdate may need up to one block more room than its
  // input.
  SecretBytes out(ciphertext.size() + kAesBlockSize + spare);
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < ciphertext.size(); offset += kMaxChunk) {
    const std::size_t n = std::min(kMaxChunk, ciphertext.size() - offset);
    int len = 0;
    require_library(
        EVP_DecryptUpdate(ctx.get(), out.data() + written, &len,
                          ciphertext.data() + offset, static_cast<int>(n)) == 1,
        "EVP_DecryptUpdate (AES-256-CBC)");
    written += static_cast<std::size_t>(len);
  }
  int len = 0;
  // The update calls hold back the last block until its padding can be checked here. For 32 bytes
  // of ciphertext they write 16, and this call adds 0 to 15 more. A failure here is reported as
  // bad padding, not as a library error.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    fail(ErrorCode::BadPadding);
  }
  written += static_cast<std::size_t>(len);
  // Cuts off the padding and the unused room, leaving just the plaintext length.
  out.truncate(written);
  return out;
}

}  // namespace kqs::engine
