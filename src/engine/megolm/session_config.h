#ifndef KQS_ENGINE_MEGOLM_SESSION_CONFIG_H
#define KQS_ENGINE_MEGOLM_SESSION_CONFIG_H

namespace kqs::engine::megolm {

/// The session configuration a group session was made with. Version 1 is the
/// only one: messages carry the version byte 3 and a MAC truncated to 8
/// bytes. Kept in the session state so that a stored session says which
/// version it speaks.
enum class SessionConfig { V1 };

}  // namespace kqs::engine::megolm

#endif
