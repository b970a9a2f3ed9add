// The pickle envelope under a fixed key. The first input byte picks what
// the rest is:
//   0: a pickle text. Almost every one fails the tag; one that decodes must
//      encode back to the same text (without any "=" padding).
//   else: a ciphertext, to which the right tag is appended before encoding,
//      so that decryption and the padding check are reached. A text that
//      decodes must encode back to itself; a ciphertext whose length is not
//      a positive multiple of 16 must not decode.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/crypto/hmac.h"
#include "engine/crypto/init.h"
#include "engine/encoding/base64.h"
#include "pickle/envelope.h"

using namespace kqs::engine;
using namespace kqs::pickle;

namespace {

PickleKey fixed_key() {
  PickleKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// The text of a ciphertext with its right tag.
std::string sealed_text(const PickleKey& key, ByteView ciphertext) {
  const PickleCipherKeys keys = derive_pickle_cipher_keys(key);
  const auto tag = hmac_sha256(keys.mac_key.view(), ciphertext);
  Bytes envelope(ciphertext.data(), ciphertext.data() + ciphertext.size());
  envelope.insert(envelope.end(), tag.data(), tag.data() + 8);
  return base64_encode(envelope, Base64Output::Unpadded);
}

// A decoded record must encode back to `text` without its padding.
void check_encodes_back(const PickleKey& key, std::string_view text) {
  auto record = decode_pickle_envelope(text, key);
  if (!record) return;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  SecretBytes copy(record->data(), record->size());
  if (encode_pickle_envelope(std::move(copy), key) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!initialise_crypto()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const PickleKey key = fixed_key();
  const ByteView rest(data + 1, size - 1);
  if (data[0] == 0) {
    check_encodes_back(
        key, std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    return 0;
  }
  const std::string text = sealed_text(key, rest);
  if ((rest.size() == 0 || rest.size() % 16 != 0) && decode_pickle_envelope(text, key)) {
    __builtin_trap();
  }
  check_encodes_back(key, text);
  return 0;
}
