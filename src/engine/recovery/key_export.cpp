/*
 * Reads and writes passphrase-protected key export files. Both directions derive an AES key and a
 * MAC key from the passphrase, salt and round count, use AES-CTR for the contents and put an HMAC
 * over everything before it. The reader unwraps the text, checks structure and rounds, derives the
 * keys, verifies the MAC and only then decrypts; the writer fills one buffer from front to back
 * and wraps it last.
 */
#include "engine/recovery/key_export.h"

#include <algorithm>
#include <stdexcept>

#include "engine/crypto/aes_ctr.h"
#include "engine/crypto/hmac.h"
#include "engine/crypto/pbkdf2.h"
#include "engine/crypto/random.h"
#include "engine/error.h"
#include "engine/recovery/export_armour.h"
#include "engine/secret/secret_array.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::recovery {

namespace {

constexpr std::size_t kSaltOffset = 1;
constexpr std::size_t kIvOffset = kSaltOffset + kExportSaltSize;
// With a 16-byte salt and a 16-byte IV the offsets are salt 1, IV 17, rounds 33, and the
// ciphertext starts at 37.
constexpr std::size_t kRoundsOffset = kIvOffset + kAesBlockSize;

// DK = PBKDF2-HMAC-SHA-512(passphrase, S, N, 64): the AES key K is DK[0:32],
// the HMAC key K' is DK[32:64].
struct ExportKeys {
  SecretArray<64> derived;
  const std::uint8_t* aes_key() const noexcept { return derived.data(); }
  ByteView mac_key() const noexcept { return ByteView(derived.data() + 32, 32); }
};

ExportKeys derive_keys(ByteView passphrase, ByteView salt, std::uint32_t rounds) {
  ExportKeys keys;
  pbkdf2_hmac_sha512(passphrase, salt, rounds, keys.derived.data(), keys.derived.size());
  return keys;
}

std::uint32_t read_u32be(const std::uint8_t* p) noexcept {
  // Each byte is widened before its shift; left as a byte it would promote to int, where 0x80 <<
  // 24 does not fit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

SecretBytes read_key_export(std::string_view text, ByteView passphrase,
                            std::uint32_t max_rounds, std::size_t spare) {
  const Bytes blob = unwrap_export(text);
  // The minimum is 37 + 32 = 69 bytes. It keeps the fixed-offset reads below in bounds and the
  // size subtractions from wrapping; exactly 69 means an empty plaintext.
  if (blob.size() < kExportMinimumSize || blob[0] != kExportVersion) {
    fail(ErrorCode::BadMessage);
  }
  const std::uint32_t rounds = read_u32be(blob.data() + kRoundsOffset);
  // The MAC cannot vouch for the round count yet, since its key depends on that count, so the
  // limit has to be applied first.
  check_rounds(rounds, max_rounds);

  const ExportKeys keys = derive_keys(
      passphrase, ByteView(blob.data() + kSaltOffset, kExportSaltSize), rounds);
  const std::size_t mac_offset = blob.size() - kExportMacSize;
  const HmacSha256Output mac =
      hmac_sha256(keys.mac_key(), ByteView(blob.data(), mac_offset));
  if (!constant_time_equal(mac.data(), blob.data() + mac_offset, kExportMacSize)) {
    fail(ErrorCode::WrongPassphrase);
  }

  const std::size_t size = mac_offset - kExportHeaderSize;
  // Allocated with the spare bytes and then truncated, so that they lie behind the plaintext in
  // the same buffer.
  SecretBytes plaintext(size + spare);
  if (size > 0) {
    Aes256Ctr ctr(keys.aes_key(), blob.data() + kIvOffset);
    ctr.apply(blob.data() + kExportHeaderSize, plaintext.data(), size);
  }
  plaintext.truncate(size);
  return plaintext;
}

std::string write_key_export(ByteView plaintext, ByteView passphrase,
                             std::uint32_t rounds) {
  ExportNonces nonces;
  random_fill(nonces.salt.data(), nonces.salt.size());
  random_fill(nonces.iv.data(), nonces.iv.size());
  // Bit 63 of the counter block clear: no carry into the upper half, so
  // readers that count in 64 bits get the same keystream.
  nonces.iv[8] &= 0x7F;
  return write_key_export(plaintext, passphrase, rounds, nonces);
}

std::string write_key_export(ByteView plaintext, ByteView passphrase,
                             std::uint32_t rounds, const ExportNonces& nonces) {
  // read_key_export rejects zero rounds. There is no upper limit here, so a count above a reader's
  // max_rounds gives a file which that reader refuses.
  if (rounds == 0) throw std::invalid_argument("an export needs at least one round");
  Bytes blob(kExportHeaderSize + plaintext.size() + kExportMacSize);
  blob[0] = kExportVersion;
  std::copy(nonces.salt.begin(), nonces.salt.end(), blob.begin() + kSaltOffset);
  std::copy(nonces.iv.begin(), nonces.iv.end(), blob.begin() + kIvOffset);
  for (int i = 0; i < 4; ++i) {
    // Most significant byte first, as read_u32be expects: 500000 is 0x0007A120 and is stored as 00
    // 07 A1 20.
    blob[kRoundsOffset + i] = static_cast<std::uint8_t>(rounds >> (24 - 8 * i));
  }

  const ExportKeys keys = derive_keys(passphrase, ByteView(nonces.salt), rounds);
  if (!plaintext.empty()) {
    Aes256Ctr ctr(keys.aes_key(), blob.data() + kIvOffset);
    ctr.apply(plaintext.data(), blob.data() + kExportHeaderSize, plaintext.size());
  }
  const std::size_t mac_offset = blob.size() - kExportMacSize;
  // Computed last because it covers the header fields and the finished ciphertext, all of which
  // must be in place.
  const HmacSha256Output mac =
      hmac_sha256(keys.mac_key(), ByteView(blob.data(), mac_offset));
  std::copy(mac.data(), mac.data() + kExportMacSize, blob.begin() + mac_offset);
  return wrap_export(blob);
}

}  // namespace kqs::engine::recovery
