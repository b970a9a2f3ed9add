#ifndef KQS_PICKLE_OLM_SESSION_RECORD_H
#define KQS_PICKLE_OLM_SESSION_RECORD_H

#include <optional>

#include "engine/olm/session.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::pickle {

/// The Olm session's JSON record: the keys it was established from, the
/// sending ratchet ("type" first), the receiving chains with their skipped
/// message keys (oldest first) and the version. Every part of the state is
/// written as held and read back as written; nothing is derived on reading.
engine::SecretBytes write_olm_session_record(const engine::olm::Session& session);
std::optional<engine::olm::Session> read_olm_session_record(
    const engine::SecretBytes& record);

}  // namespace kqs::pickle

#endif
