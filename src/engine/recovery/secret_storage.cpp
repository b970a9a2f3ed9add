/*
 * Protects named secrets under one storage key, which can be derived from a passphrase. Encryption
 * and decryption both expand the storage key and the secret's name into an AES key and a MAC key;
 * encryption MACs the finished ciphertext, and decryption recomputes that MAC before it runs the
 * cipher. A key check is an ordinary encryption of 32 zero bytes cut down to its IV and MAC, so a
 * candidate key is tested by making the check again under the same IV. Texts are parsed before a
 * check or decryption and formatted after encryption.
 */
#include "engine/recovery/secret_storage.h"

#include <algorithm>
#include <optional>

#include "engine/crypto/aes_ctr.h"
#include "engine/crypto/hkdf.h"
#include "engine/crypto/hmac.h"
#include "engine/crypto/pbkdf2.h"
#include "engine/crypto/random.h"
#include "engine/encoding/base64.h"
#include "engine/encoding/utf8.h"
#include "engine/error.h"
#include "engine/secret/secret_array.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::recovery {

namespace {

constexpr std::uint64_t kMaxKeyBits = 512;
constexpr std::size_t kKeyCheckSize = 32;

// okm = HKDF-SHA-256(salt = zeros(32), ikm = key, info = name, 64): the AES
// key, then the HMAC key.
struct SecretKeys {
  // Both accessors point into this array (bytes 0 to 31 and 32 to 63), so their results must not
  // outlive the object.
  SecretArray<64> okm;
  const std::uint8_t* aes_key() const noexcept { return okm.data(); }
  ByteView mac_key() const noexcept { return ByteView(okm.data() + 32, 32); }
};

SecretKeys secret_keys(ByteView key, std::string_view name) noexcept {
  SecretKeys keys;
  hkdf_sha256(ByteView(), key, ByteView(name), keys.okm.data(), keys.okm.size());
  return keys;
}

// Byte 8 leads the low half of the big-endian counter block: 0xC5 there becomes 0x45, and the low
// half starts below 2^63.
StorageIv fresh_iv() {
  StorageIv iv;
  random_fill(iv.data(), iv.size());
  // Bit 63 clear: no carry into the counter's upper half, so readers that
  // count in 64 bits get the same keystream.
  iv[8] &= 0x7F;
  return iv;
}

StorageMac mac_of(const SecretKeys& keys, const Bytes& ciphertext) noexcept {
  const HmacSha256Output mac = hmac_sha256(keys.mac_key(), ByteView(ciphertext));
  StorageMac out;
  std::copy(mac.data(), mac.data() + mac.size(), out.begin());
  return out;
}

// The cap for N = 16 is 18 / 3 * 4 = 24 characters, for N = 32 it is 44. Overlong text is refused
// before decoding; shorter text passes the cap, so the exact size is checked afterwards.
template <std::size_t N>
std::array<std::uint8_t, N> decode_fixed(const std::string& text) {
  // At most the padded length of N bytes.
  if (text.size() > (N + 2) / 3 * 4) fail(ErrorCode::BadMessage);
  const std::optional<SecretBytes> bytes =
      base64_decode_public(text, Base64Alphabet::Standard);
  if (!bytes || bytes->size() != N) fail(ErrorCode::BadMessage);
  std::array<std::uint8_t, N> out;
  std::copy(bytes->data(), bytes->data() + N, out.begin());
  return out;
}

}  // namespace

SecretBytes storage_key_from_passphrase(ByteView passphrase,
                                        const StoragePassphrase& params,
                                        std::uint32_t max_rounds) {
  if (params.bits == 0 || params.bits % 8 != 0 || params.bits > kMaxKeyBits) {
    fail(ErrorCode::BadMessage);
  }
  // Must precede the cast to 32 bits below, which would turn 2^32 + 1 iterations into 1.
  check_rounds(params.iterations, max_rounds);
  SecretBytes key(static_cast<std::size_t>(params.bits / 8));
  pbkdf2_hmac_sha512(passphrase, ByteView(params.salt),
                     static_cast<std::uint32_t>(params.iterations), key.data(),
                     key.size());
  return key;
}

EncryptedSecret make_key_check(ByteView key) { return make_key_check(key, fresh_iv()); }

EncryptedSecret make_key_check(ByteView key, const StorageIv& iv) {
  const std::array<std::uint8_t, kKeyCheckSize> zeros{};
  EncryptedSecret check = encrypt_secret(key, "", ByteView(zeros), iv);
  // The MAC is already computed, and verify_key_check rebuilds the ciphertext from the key and the
  // IV.
  check.ciphertext.clear();  // not stored
  return check;
}

void verify_key_check(ByteView key, const EncryptedSecret& check) {
  const EncryptedSecret expected = make_key_check(key, check.iv);
  if (!constant_time_equal(expected.mac.data(), check.mac.data(), check.mac.size())) {
    fail(ErrorCode::WrongKey);
  }
}

EncryptedSecret encrypt_secret(ByteView key, std::string_view name, ByteView secret) {
  return encrypt_secret(key, name, secret, fresh_iv());
}

EncryptedSecret encrypt_secret(ByteView key, std::string_view name, ByteView secret,
                               const StorageIv& iv) {
  const SecretKeys keys = secret_keys(key, name);
  EncryptedSecret out;
  out.iv = iv;
  out.ciphertext.resize(secret.size());
  // CTR keeps the length, so an empty secret has nothing to encrypt, yet it still gets a MAC.
  if (!secret.empty()) {
    Aes256Ctr ctr(keys.aes_key(), out.iv.data());
    ctr.apply(secret.data(), out.ciphertext.data(), secret.size());
  }
  out.mac = mac_of(keys, out.ciphertext);
  return out;
}

SecretBytes decrypt_secret(ByteView key, std::string_view name,
                           const EncryptedSecret& secret) {
  const SecretKeys keys = secret_keys(key, name);
  const StorageMac mac = mac_of(keys, secret.ciphertext);
  if (!constant_time_equal(mac.data(), secret.mac.data(), mac.size()))
    fail(ErrorCode::BadMac);
  SecretBytes plaintext(secret.ciphertext.size());
  if (!plaintext.empty()) {
    Aes256Ctr ctr(keys.aes_key(), secret.iv.data());
    ctr.apply(secret.ciphertext.data(), plaintext.data(), plaintext.size());
  }
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()),
                              plaintext.size());
  // When this throws, unwinding destroys plaintext and so wipes the decrypted bytes.
  if (!is_valid_utf8(text)) fail(ErrorCode::BadMessage);
  return plaintext;
}

EncryptedSecret parse_encrypted_secret(const EncryptedSecretText& text) {
  EncryptedSecret out;
  out.iv = decode_fixed<kAesBlockSize>(text.iv);
  out.mac = decode_fixed<kSha256Size>(text.mac);
  const std::optional<SecretBytes> ciphertext =
      base64_decode_public(text.ciphertext, Base64Alphabet::Standard);
  // Unlike iv and mac, the ciphertext has no fixed length, so just the decoding can fail.
  if (!ciphertext) fail(ErrorCode::BadMessage);
  out.ciphertext.assign(ciphertext->data(), ciphertext->data() + ciphertext->size());
  return out;
}

// Without padding, the 16-byte IV takes 22 characters and the 32-byte MAC 43.
EncryptedSecretText format_encrypted_secret(const EncryptedSecret& secret) {
  return {base64_encode(ByteView(secret.iv), Base64Output::Unpadded),
          base64_encode(ByteView(secret.ciphertext), Base64Output::Unpadded),
          base64_encode(ByteView(secret.mac), Base64Output::Unpadded)};
}

}  // namespace kqs::engine::recovery
