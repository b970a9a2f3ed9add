// Attachments: encrypting and decrypting 64 MiB into a buffer that has been
// written before (no page faults), against OpenSSL's AES-256-CTR and SHA-256
// over the same bytes.
#include <memory>

#include "bench_support.h"
#include "engine/attachment/cipher.h"
#include "engine/attachment/encryption.h"
#include "engine/crypto/random.h"

using namespace kqs::engine;
using namespace kqs::engine::attachment;
using namespace kqs_bench;

namespace {

constexpr std::size_t kFileSize = std::size_t{64} << 20;

struct Buffers {
  Bytes plaintext = pattern_bytes(kFileSize);
  Bytes ciphertext = Bytes(kFileSize, 1);
  Bytes out = Bytes(kFileSize, 1);
};

Call encrypt(std::size_t) {
  auto buffers = std::make_shared<Buffers>();
  return [buffers](std::size_t) {
    const AttachmentKeys keys = new_attachment_keys(os_random_fill);
    const Sha256Digest digest =
        encrypt_attachment(keys, view_of(buffers->plaintext), buffers->out.data());
    benchmark::DoNotOptimize(digest.data());
  };
}

// The hash check over the ciphertext first, then the decryption.
Call decrypt(std::size_t) {
  auto buffers = std::make_shared<Buffers>();
  auto keys = std::make_shared<AttachmentKeys>(new_attachment_keys(os_random_fill));
  const Sha256Digest digest =
      encrypt_attachment(*keys, view_of(buffers->plaintext), buffers->ciphertext.data());
  return [buffers, keys, digest](std::size_t) {
    if (!attachment_hash_matches(view_of(buffers->ciphertext), digest.view()))
      std::abort();
    AttachmentCipher cipher(keys->key.view(), ByteView(keys->iv));
    cipher.apply(buffers->ciphertext.data(), buffers->out.data(), kFileSize);
    benchmark::DoNotOptimize(buffers->out.data());
  };
}

const bool registered = [] {
  register_row(
      {"attachment_encrypt_64MiB", 1, "attachment", fixed_size(kFileSize), encrypt, 11});
  register_row(
      {"attachment_decrypt_64MiB", 1, "attachment", fixed_size(kFileSize), decrypt, 11});
  return true;
}();

}  // namespace
