#ifndef KQS_PICKLE_GROUP_SESSION_RECORDS_H
#define KQS_PICKLE_GROUP_SESSION_RECORDS_H

#include <optional>

#include "engine/megolm/inbound_session.h"
#include "engine/megolm/outbound_session.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::pickle {

/// The outbound group session's JSON record: the current ratchet (128 bytes
/// and the index of the next message), the signing key by its secret form,
/// and the version. The public key is rebuilt from the secret on reading.
engine::SecretBytes write_outbound_group_record(
    const engine::megolm::OutboundGroupSession& session);
std::optional<engine::megolm::OutboundGroupSession> read_outbound_group_record(
    const engine::SecretBytes& record);

/// The inbound group session's JSON record: the ratchet at the first known
/// index, the sender's public signing key (which must decode to a curve
/// point), whether it was verified, and the version. The working ratchet is
/// not stored: a read session starts again from the initial one.
engine::SecretBytes write_inbound_group_record(
    const engine::megolm::InboundGroupSession& session);
std::optional<engine::megolm::InboundGroupSession> read_inbound_group_record(
    const engine::SecretBytes& record);

}  // namespace kqs::pickle

#endif
