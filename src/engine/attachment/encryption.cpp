#include "engine/attachment/encryption.h"

#include <algorithm>

#include "engine/crypto/sha.h"
#include "engine/error.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::attachment {

namespace {

// Small enough to stay in L2 between encrypting and hashing it, large
// enough that the per-call overhead of either is negligible.
constexpr std::size_t kChunkSize = std::size_t{64} << 10;

}  // namespace

AttachmentKeys new_attachment_keys(RandomSource source) {
  AttachmentKeys keys;
  if (!source(keys.key.data(), keys.key.size())) fail(ErrorCode::RandomnessUnavailable);
  // Bytes 8 to 15 stay zero: the counter starts at zero and cannot wrap.
  if (!source(keys.iv.data(), 8)) fail(ErrorCode::RandomnessUnavailable);
  return keys;
}

Sha256Digest encrypt_attachment(const AttachmentKeys& keys, ByteView plaintext,
                                std::uint8_t* out) {
  AttachmentCipher cipher(keys.key.view(), ByteView(keys.iv));
  Sha256 hash;
  for (std::size_t offset = 0; offset < plaintext.size(); offset += kChunkSize) {
    const std::size_t n = std::min(kChunkSize, plaintext.size() - offset);
    cipher.apply(plaintext.data() + offset, out + offset, n);
    hash.update(ByteView(out + offset, n));
  }
  Sha256Digest digest;
  hash.finish(digest.data());
  return digest;
}

bool attachment_hash_matches(ByteView data, ByteView expected) {
  if (expected.size() != kSha256Size) return false;
  const Sha256Digest actual = sha256(data);
  return constant_time_equal(actual.data(), expected.data(), kSha256Size);
}

}  // namespace kqs::engine::attachment
