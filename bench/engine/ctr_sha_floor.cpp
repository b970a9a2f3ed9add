// The speed floor for attachment encryption: OpenSSL's own AES-256-CTR over
// a buffer into another, then OpenSSL's SHA-256 over the result, as two
// plain passes with no R and no library code in between. Both buffers are
// allocated and written once before timing, so page faults are not counted.
//
// Usage: ctr_sha_floor BYTES ITERATIONS
// Prints one line per iteration: the seconds it took.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BYTES ITERATIONS\n", argv[0]);
    return 2;
  }
  const std::size_t size = std::strtoull(argv[1], nullptr, 10);
  const int iterations = std::atoi(argv[2]);
  std::vector<unsigned char> in(size), out(size);
  for (std::size_t i = 0; i < size; ++i) in[i] = static_cast<unsigned char>(i * 131 + 7);
  unsigned char key[32] = {1}, iv[16] = {2}, digest[32];
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned int checksum = 0;
  for (int it = 0; it < iterations; ++it) {
    const auto start = std::chrono::steady_clock::now();
    EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
    for (std::size_t offset = 0; offset < size; offset += 1u << 30) {
      const std::size_t n = size - offset < (1u << 30) ? size - offset : (1u << 30);
      int len = 0;
      EVP_EncryptUpdate(ctx, out.data() + offset, &len, in.data() + offset,
                        static_cast<int>(n));
    }
    EVP_Digest(out.data(), size, digest, nullptr, sha256, nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    checksum += digest[0];
    std::printf("%.9f\n", took.count());
  }
  std::fprintf(stderr, "checksum %u\n", checksum);  // keeps the work observable
  EVP_CIPHER_CTX_free(ctx);
  EVP_MD_free(sha256);
  EVP_CIPHER_free(cipher);
  return 0;
}
