/*
 * Derives the authentication bytes and MAC tags of a key agreement through HKDF, with the caller's
 * info keeping one use apart from another. Checking a tag means making it again and comparing. The
 * commitment needs no agreement: it hashes two texts.
 */
#include "engine/sas/derivations.h"

#include "engine/crypto/hkdf.h"
#include "engine/crypto/sha.h"
#include "engine/secret/wipe.h"

namespace kqs::engine::sas {

namespace {

// HKDF-SHA-256 with no salt over the shared secret.
template <std::size_t N>
SecretArray<N> derive(const SasAgreement& agreement, ByteView info) {
  SecretArray<N> out;
  hkdf_sha256(ByteView(), agreement.shared_secret.view(), info, out.data(), N);
  return out;
}

}  // namespace

SasBytes sas_bytes(const SasAgreement& agreement, ByteView info) {
  return derive<kSasBytesSize>(agreement, info);
}

SasMac sas_mac(const SasAgreement& agreement, ByteView input, ByteView info) {
  // The derived key is wiped when this returns.
  const SecretArray<32> key = derive<32>(agreement, info);
  return hmac_sha256(key.view(), input);
}

bool sas_mac_matches(const SasAgreement& agreement, ByteView input, ByteView info,
                     const std::uint8_t* tag) {
  const SasMac expected = sas_mac(agreement, input, info);
  // The caller must supply kSasMacSize readable bytes, as tag carries no length.
  return constant_time_equal(expected.data(), tag, kSasMacSize);
}

Sha256Digest sas_commitment(std::string_view public_key_text,
                            std::string_view canonical_start) {
  Sha256 hash;
  hash.update(ByteView(public_key_text));
  hash.update(ByteView(canonical_start));
  Sha256Digest digest;
  hash.finish(digest.data());
  return digest;
}

}  // namespace kqs::engine::sas
