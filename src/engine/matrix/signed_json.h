#ifndef KQS_ENGINE_MATRIX_SIGNED_JSON_H
#define KQS_ENGINE_MATRIX_SIGNED_JSON_H

#include <optional>
#include <string>
#include <string_view>

#include "engine/bytes.h"
#include "engine/crypto/ed25519.h"
#include "engine/matrix/canonical_json.h"

namespace kqs::engine::matrix {

// Signed JSON objects. A signature covers the canonical text of the object
// without its top-level `signatures` and `unsigned` members, so signers can
// add signatures in any order and servers can add `unsigned` data without
// breaking one. Signatures sit at signatures[<entity>]["ed25519:<key id>"]
// as unpadded base64: the entity is the signer's user id, the key id a
// device id or a cross-signing key's base64.
//
// Entity and key id are taken as given (any UTF-8; InvalidUtf8 otherwise).

/// The canonical text a signature of `object` covers.
std::string signed_text(const CanonicalObject& object);

/// The canonical text of `object` with `signature` set at
/// signatures[entity]["ed25519:<key_id>"], replacing one there; every other
/// signature and `unsigned` are kept. Refuses BadSignatures when
/// `signatures` or `signatures[entity]` is there but not an object.
std::string with_signature(const CanonicalObject& object, std::string_view entity,
                           std::string_view key_id, const Ed25519Signature& signature);

/// The string at signatures[entity]["ed25519:<key_id>"], decoded; none when
/// a member on the way is missing or not of the expected type.
std::optional<std::string> find_signature(const CanonicalObject& object,
                                          std::string_view entity, std::string_view key_id);

/// Signs `text` (an object) with `key` as entity/key_id: with_signature of
/// the signature over signed_text.
std::string sign_json(std::string_view text, std::string_view entity, std::string_view key_id,
                      const Ed25519KeyPair& key);

/// True when `text` (an object) carries a signature by entity/key_id that
/// `key` verifies over its signed text; false when it is missing, is not
/// base64 of 64 bytes, or does not verify. Refuses text that is not JSON
/// or not an object, as canonical_json does.
bool verify_json(std::string_view text, std::string_view entity, std::string_view key_id,
                 const Ed25519PublicKey& key);

}  // namespace kqs::engine::matrix

#endif
