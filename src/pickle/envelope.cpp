/*
 * Wraps a record in an encrypted, authenticated text form and opens it again. Encoding encrypts,
 * computes an HMAC over the ciphertext, appends the start of it and converts the whole to base64;
 * decoding goes the other way and checks the tag before it decrypts. AES key, MAC key and IV all
 * come from the PickleKey, so the text carries none of them.
 */
#include "pickle/envelope.h"

#include <cstring>

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/hkdf.h"
#include "engine/crypto/hmac.h"
#include "engine/encoding/base64.h"
#include "engine/error.h"

namespace kqs::pickle {

using namespace kqs::engine;

namespace {

constexpr std::size_t kTagSize = 8;

SecretArray<32> envelope_tag(const PickleCipherKeys& keys, ByteView ciphertext) {
  return hmac_sha256(keys.mac_key.view(), ciphertext);
}

}  // namespace

PickleCipherKeys derive_pickle_cipher_keys(const PickleKey& key) {
  static constexpr std::uint8_t kSalt[1] = {0};
  static constexpr std::string_view kInfo = "Pickle";
  SecretArray<CipherKeys::kSize> okm;
  hkdf_sha256(ByteView(kSalt, 1), key.view(), ByteView(kInfo), okm.data(), okm.size());
  return split_cipher_keys(okm);
}

std::string encode_pickle_envelope(SecretBytes record, const PickleKey& key) {
  const PickleCipherKeys keys = derive_pickle_cipher_keys(key);
  Bytes envelope =
      aes256_cbc_encrypt(keys.aes_key.data(), keys.iv.data(), record.view(), kTagSize);
  const SecretArray<32> tag = envelope_tag(keys, envelope);
  // The tag was computed before this append, so it covers the ciphertext alone. A 112-byte
  // ciphertext becomes 120 bytes, then 160 base64 characters.
  envelope.insert(envelope.end(), tag.data(), tag.data() + kTagSize);
  return base64_encode(envelope, Base64Output::Unpadded);
}

std::optional<SecretBytes> decode_pickle_envelope(std::string_view text, const PickleKey& key) {
  // The text is ciphertext and tag: public, so the fast decoder serves.
  std::optional<SecretBytes> envelope = base64_decode_public(text, Base64Alphabet::Standard);
  // At least one ciphertext byte must precede the tag; this also keeps the size subtraction below
  // from wrapping.
  if (!envelope || envelope->size() < kTagSize + 1) return std::nullopt;

  const PickleCipherKeys keys = derive_pickle_cipher_keys(key);
  const ByteView ciphertext(envelope->data(), envelope->size() - kTagSize);
  const SecretArray<32> tag = envelope_tag(keys, ciphertext);
  if (!constant_time_equal(tag.data(), ciphertext.end(), kTagSize)) return std::nullopt;

  try {
    return aes256_cbc_decrypt(keys.aes_key.data(), keys.iv.data(), ciphertext, kRecordPadding);
  } catch (const Error&) {
    // A decryption error gives the same empty result as a wrong tag.
    return std::nullopt;
  }
}

}  // namespace kqs::pickle
