// Drives attachment decryption the way the decrypt routine does: decode the
// key, IV and hash texts, check the hash, then run the cipher. Since no
// fuzzer forges SHA-256, the first input byte can ask for the true hash of
// the data, so that decryption itself is reached with every key, IV (wrap
// points included) and length. Checks: no crash or overread; the stream in
// chunks of a fuzzed size equals one pass; decrypting the output again
// gives the data back.
//
// Input: mode byte, chunk byte, key text length byte, key text, IV text
// length byte, IV text, hash text length byte, hash text, data.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/attachment/cipher.h"
#include "engine/attachment/encryption.h"
#include "engine/crypto/sha.h"
#include "engine/encoding/base64.h"
#include "engine/error.h"

using namespace kqs::engine;
using namespace kqs::engine::attachment;

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string_view text() {
    const std::size_t n = std::min<std::size_t>(byte(), size);
    std::string_view out(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return out;
  }
};

void check_cipher(ByteView key, ByteView iv, ByteView ciphertext, std::size_t chunk) {
  std::vector<std::uint8_t> whole(ciphertext.size()), chunked(ciphertext.size());
  try {
    apply_attachment_cipher(key, iv, ciphertext.data(), whole.data(), whole.size());
  } catch (const Error& e) {
    if (e.code() != ErrorCode::BadKey) __builtin_trap();
    if (key.size() == kAttachmentKeySize && iv.size() == kAttachmentIvSize)
      __builtin_trap();
    return;
  }
  AttachmentCipher stream(key, iv);
  for (std::size_t offset = 0; offset < ciphertext.size(); offset += chunk) {
    const std::size_t n = std::min(chunk, ciphertext.size() - offset);
    stream.apply(ciphertext.data() + offset, chunked.data() + offset, n);
  }
  if (whole != chunked) __builtin_trap();
  apply_attachment_cipher(key, iv, whole.data(), whole.data(), whole.size());
  if (!whole.empty() && std::memcmp(whole.data(), ciphertext.data(), whole.size()) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t mode = in.byte();
  const std::size_t chunk = std::size_t{in.byte()} + 1;
  const std::string_view key_text = in.text(), iv_text = in.text(), hash_text = in.text();
  const ByteView ciphertext(in.data, in.size);

  const auto key = base64_decode(key_text, Base64Alphabet::UrlSafe);
  const auto iv = base64_decode(iv_text, Base64Alphabet::Standard);
  if (!key || !iv) return 0;
  std::optional<SecretBytes> hash;
  if (mode & 1) {
    const Sha256Digest digest = sha256(ciphertext);
    hash.emplace(digest.data(), digest.size());
  } else {
    hash = base64_decode(hash_text, Base64Alphabet::Standard);
    if (!hash) return 0;
  }
  if (!attachment_hash_matches(ciphertext, hash->view())) return 0;
  check_cipher(key->view(), iv->view(), ciphertext, chunk);
  return 0;
}
