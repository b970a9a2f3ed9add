#ifndef KQS_CLIENT_RECOVERY_KEY_TEXT_H
#define KQS_CLIENT_RECOVERY_KEY_TEXT_H

// 32-byte private keys as text: the representation users type (base58 with
// prefix and parity, in groups of four), or the base64 that secret storage
// holds for a backup key.

#include <Rinternals.h>

#include <string_view>

#include "binding/frame.h"
#include "engine/bytes.h"
#include "engine/recovery/recovery_key.h"

namespace kqs::client {

/// Reads the representation, ignoring white space. Refusals are
/// RoutineErrors naming the rule broken.
engine::recovery::RecoveryKey read_private_key_text(std::string_view text);

/// Reads base64 of 32 bytes ("=" optional, white space around it allowed),
/// refused with `message` otherwise.
engine::recovery::RecoveryKey read_base64_key(std::string_view text, const char* message);

/// The representation of `key` (32 bytes) as an R string; the native copy
/// of the text is wiped.
SEXP make_key_text(binding::Frame& frame, engine::ByteView key);

}  // namespace kqs::client

#endif
