// Attachments: encrypting and decrypting 64 MiB into a buffer that has been
// written before (no page faults), against OpenSSL's AES-256-CTR and SHA-256
// over the same bytes.
#include "bench_support.h"
#include "engine/attachment/cipher.h"
#include "engine/attachment/encryption.h"
#include "engine/crypto/random.h"

using namespace kqs::engine;
using namespace kqs::engine::attachment;
using namespace kqs_bench;

namespace {

constexpr std::size_t kFileSize = std::size_t{64} << 20;

void encrypt(benchmark::State& state) {
  const Bytes plaintext = pattern_bytes(kFileSize);
  Bytes out(kFileSize, 1);
  for (auto _ : state) {
    const AttachmentKeys keys = new_attachment_keys(os_random_fill);
    const Sha256Digest digest = encrypt_attachment(keys, view_of(plaintext), out.data());
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(encrypt)->Name("op:attachment_encrypt_64MiB")->Unit(benchmark::kMillisecond);

// The hash check over the ciphertext first, then the decryption.
void decrypt(benchmark::State& state) {
  const AttachmentKeys keys = new_attachment_keys(os_random_fill);
  const Bytes plaintext = pattern_bytes(kFileSize);
  Bytes ciphertext(kFileSize);
  const Sha256Digest digest =
      encrypt_attachment(keys, view_of(plaintext), ciphertext.data());
  Bytes out(kFileSize, 1);
  bool matched = true;
  for (auto _ : state) {
    matched = matched && attachment_hash_matches(view_of(ciphertext), digest.view());
    AttachmentCipher cipher(ByteView(keys.key.data(), keys.key.size()),
                            ByteView(keys.iv));
    cipher.apply(ciphertext.data(), out.data(), kFileSize);
    benchmark::DoNotOptimize(out.data());
  }
  if (!matched) state.SkipWithError("the hash did not match");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(decrypt)->Name("op:attachment_decrypt_64MiB")->Unit(benchmark::kMillisecond);

const bool floors_registered = [] {
  register_floor("attachment_encrypt_64MiB", "attachment", kFileSize)
      ->Unit(benchmark::kMillisecond);
  register_floor("attachment_decrypt_64MiB", "attachment", kFileSize)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
