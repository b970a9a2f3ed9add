#ifndef KQS_ENGINE_SAS_DERIVATIONS_H
#define KQS_ENGINE_SAS_DERIVATIONS_H

#include <cstddef>
#include <string_view>

#include "engine/bytes.h"
#include "engine/crypto/hmac.h"
#include "engine/sas/state.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine::sas {

inline constexpr std::size_t kSasBytesSize = 6;
inline constexpr std::size_t kSasMacSize = 32;

using SasBytes = SecretArray<kSasBytesSize>;
using SasMac = HmacSha256Output;

/// The short authentication bytes: HKDF-SHA-256 of the shared secret with no
/// salt and `info`, 6 bytes.
SasBytes sas_bytes(const SasAgreement& agreement, ByteView info);

/// HMAC-SHA-256 of `input` under the key HKDF-SHA-256(no salt, shared
/// secret, `info`, 32 bytes).
SasMac sas_mac(const SasAgreement& agreement, ByteView input, ByteView info);

/// Recomputes the MAC and compares all 32 bytes of `tag` with it in
/// constant time.
bool sas_mac_matches(const SasAgreement& agreement, ByteView input, ByteView info,
                     const std::uint8_t* tag);

/// SHA-256 of the public key text followed by the canonical start text,
/// hashed as one stream so that no joined copy is made.
Sha256Digest sas_commitment(std::string_view public_key_text,
                            std::string_view canonical_start);

}  // namespace kqs::engine::sas

#endif
