#ifndef KQS_ENGINE_MEGOLM_SESSION_KEY_H
#define KQS_ENGINE_MEGOLM_SESSION_KEY_H

#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"
#include "engine/crypto/ed25519.h"
#include "engine/megolm/ratchet.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::megolm {

inline constexpr std::uint8_t kSessionSharingVersion = 2;
inline constexpr std::uint8_t kSessionExportVersion = 1;
/// version (1) || index (4, big-endian) || R(i) (128) || Ed25519 public key (32)
inline constexpr std::size_t kSessionExportSize =
    1 + 4 + kRatchetSize + kEd25519PublicKeySize;
/// The export layout followed by an Ed25519 signature over those bytes.
inline constexpr std::size_t kSessionSharingSize =
    kSessionExportSize + kEd25519SignatureSize;

/// What a session key carries: the ratchet at its index and the sending
/// session's public signing key.
struct SessionKey {
  Ratchet ratchet;
  Ed25519PublicKey signing_key;
};

/// The session-sharing form (229 bytes), signed with `signing_key`.
SecretBytes write_session_sharing(const Ratchet& ratchet,
                                  const Ed25519KeyPair& signing_key);

/// The export form (165 bytes): the sharing form's layout without the
/// signature, under its own version byte.
SecretBytes write_session_export(const Ratchet& ratchet,
                                 const Ed25519PublicKey& signing_key);

/// Reads the session-sharing form: exactly 229 bytes, version byte 2, a
/// public key that decodes to a curve point and a signature that verifies
/// strictly under it. Throws Error(BadKey) or Error(BadSignature).
SessionKey parse_session_sharing(ByteView bytes);

/// Reads the export form: at least 165 bytes (the rest is ignored), version
/// byte 1, a public key that decodes to a curve point. Throws Error(BadKey).
SessionKey parse_session_export(ByteView bytes);

}  // namespace kqs::engine::megolm

#endif
