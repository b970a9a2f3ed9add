#ifndef KQS_PICKLE_PICKLE_KEY_H
#define KQS_PICKLE_PICKLE_KEY_H

#include "engine/secret/secret_array.h"

namespace kqs::pickle {

inline constexpr std::size_t kPickleKeySize = 32;

/// The caller's 32-byte pickle key, copied for the length of one call.
using PickleKey = engine::SecretArray<kPickleKeySize>;

}  // namespace kqs::pickle

#endif
