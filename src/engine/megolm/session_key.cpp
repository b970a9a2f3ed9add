/*
 * Converts a ratchet, its index and a public signing key to and from two fixed binary layouts.
 * Both forms share their first 165 bytes and differ in the version byte; the sharing form adds a
 * signature over those bytes. That signature is checked with the key carried in the same bytes, so
 * it shows that the key's holder signed the data, not who the holder is.
 */
#include "engine/megolm/session_key.h"

#include <cstring>

#include "engine/error.h"

namespace kqs::engine::megolm {

namespace {

constexpr std::size_t kIndexOffset = 1;
constexpr std::size_t kRatchetOffset = kIndexOffset + 4;
// The key starts at 1 + 4 + 128 = 133 and ends at 165, which is kSessionExportSize.
constexpr std::size_t kKeyOffset = kRatchetOffset + kRatchetSize;

// Writes the layout shared by both forms into the first 165 bytes of `out`.
void write_common(std::uint8_t* out, std::uint8_t version, const Ratchet& ratchet,
                  const Ed25519PublicKey& signing_key) noexcept {
  const std::uint32_t index = ratchet.counter();
  out[0] = version;
  // Shifting puts the top byte first whatever the host's byte order: index 258 is written as 00 00
  // 01 02.
  out[kIndexOffset + 0] = static_cast<std::uint8_t>(index >> 24);
  out[kIndexOffset + 1] = static_cast<std::uint8_t>(index >> 16);
  out[kIndexOffset + 2] = static_cast<std::uint8_t>(index >> 8);
  out[kIndexOffset + 3] = static_cast<std::uint8_t>(index);
  std::memcpy(out + kRatchetOffset, ratchet.inner().data(), kRatchetSize);
  std::memcpy(out + kKeyOffset, signing_key.data(), kEd25519PublicKeySize);
}

// Reads the layout shared by both forms; the caller has checked the length.
SessionKey read_common(ByteView bytes, std::uint8_t version) {
  // A 229-byte sharing form is long enough to pass the export parser's length check, so this byte
  // is what keeps the two forms apart.
  if (bytes[0] != version) fail(ErrorCode::BadKey);
  const Ed25519PublicKey signing_key(bytes.data() + kKeyOffset);
  if (!ed25519_point_decodes(signing_key)) fail(ErrorCode::BadKey);
  // Each byte is widened before the shift, because a plain byte promotes to signed int and 0x80 <<
  // 24 does not fit there.
  const std::uint32_t index = static_cast<std::uint32_t>(bytes[kIndexOffset]) << 24 |
                              static_cast<std::uint32_t>(bytes[kIndexOffset + 1]) << 16 |
                              static_cast<std::uint32_t>(bytes[kIndexOffset + 2]) << 8 |
                              static_cast<std::uint32_t>(bytes[kIndexOffset + 3]);
  return SessionKey{Ratchet(RatchetBytes(bytes.data() + kRatchetOffset), index),
                    signing_key};
}

}  // namespace

SecretBytes write_session_sharing(const Ratchet& ratchet,
                                  const Ed25519KeyPair& signing_key) {
  // Held as secret bytes, since whoever has the ratchet can derive the message keys from this
  // index onwards.
  SecretBytes out(kSessionSharingSize);
  write_common(out.data(), kSessionSharingVersion, ratchet, signing_key.public_key());
  // The signed range includes the version byte and index; the signature itself fills bytes
  // 165..228.
  const Ed25519Signature signature =
      signing_key.sign(ByteView(out.data(), kSessionExportSize));
  std::memcpy(out.data() + kSessionExportSize, signature.data(), signature.size());
  return out;
}

SecretBytes write_session_export(const Ratchet& ratchet,
                                 const Ed25519PublicKey& signing_key) {
  SecretBytes out(kSessionExportSize);
  write_common(out.data(), kSessionExportVersion, ratchet, signing_key);
  return out;
}

SessionKey parse_session_sharing(ByteView bytes) {
  if (bytes.size() != kSessionSharingSize) fail(ErrorCode::BadKey);
  // The fields are read first because verification needs the embedded key; the result reaches the
  // caller only once the signature holds.
  SessionKey key = read_common(bytes, kSessionSharingVersion);
  const Ed25519Signature signature(bytes.data() + kSessionExportSize);
  if (!ed25519_verify(key.signing_key, bytes.first(kSessionExportSize), signature)) {
    fail(ErrorCode::BadSignature);
  }
  return key;
}

SessionKey parse_session_export(ByteView bytes) {
  if (bytes.size() < kSessionExportSize) fail(ErrorCode::BadKey);
  return read_common(bytes, kSessionExportVersion);
}

}  // namespace kqs::engine::megolm
