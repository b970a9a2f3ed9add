#ifndef KQS_CLIENT_KEYRING_HANDLE_H
#define KQS_CLIENT_KEYRING_HANDLE_H

// What a keyring handle owns: the sessions, and the record of the message
// indices already used, kept for callers that decrypt an archive batch by
// batch.

#include "binding/handles.h"
#include "engine/matrix/keyring.h"
#include "engine/matrix/replay_record.h"

namespace kqs::client {

struct KeyringObject {
  engine::matrix::Keyring keyring;
  engine::matrix::ReplayRecord replays;
};

}  // namespace kqs::client

namespace kqs::binding {

template <>
struct HandleKind<client::KeyringObject> {
  static constexpr const char* tag = "kq.seal::Keyring";
  static constexpr const char* wrong_kind = "expected a kq.seal::Keyring handle";
};

}  // namespace kqs::binding

#endif
