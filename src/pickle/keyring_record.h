#ifndef KQS_PICKLE_KEYRING_RECORD_H
#define KQS_PICKLE_KEYRING_RECORD_H

#include <functional>
#include <optional>
#include <string_view>

#include "engine/matrix/keyring.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::pickle {

/// Chooses the entries a keyring record takes: (room id, session id).
using KeyringSelection =
    std::function<bool(std::string_view, const engine::Ed25519PublicKey&)>;

/// The keyring's JSON record, one envelope for the whole keyring:
/// {"version":1,"sessions":[{"room_id":[bytes],"sender_key":[32]|null,
/// "claimed_signing_key":[32]|null,"session":{inbound group record}}, ...]}.
/// Room ids are written as byte arrays, so that no text needs escaping.
/// Without `select`, every entry is written.
engine::SecretBytes write_keyring_record(const engine::matrix::Keyring& keyring,
                                         const KeyringSelection& select = {});

/// The keyring of a record, or nothing when any part is unreadable.
std::optional<engine::matrix::Keyring> read_keyring_record(const engine::SecretBytes& record);

}  // namespace kqs::pickle

#endif
