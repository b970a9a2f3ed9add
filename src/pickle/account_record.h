#ifndef KQS_PICKLE_ACCOUNT_RECORD_H
#define KQS_PICKLE_ACCOUNT_RECORD_H

#include <optional>

#include "engine/olm/account.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::pickle {

/// The account's JSON record: signing key, identity key, one-time keys and
/// fallback keys. Public keys the record does not hold are derived again
/// when it is read (one-time keys lazily, as pre-key messages need them).
engine::SecretBytes write_account_record(const engine::olm::Account& account);
std::optional<engine::olm::Account> read_account_record(const engine::SecretBytes& record);

}  // namespace kqs::pickle

#endif
