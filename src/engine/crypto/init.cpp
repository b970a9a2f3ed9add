/*
 * Initialises libsodium, counting its 1 for "already initialised" as success.
 */
#include "engine/crypto/init.h"

#include <sodium.h>

namespace kqs::engine {

bool initialise_crypto() noexcept { return sodium_init() >= 0; }

}  // namespace kqs::engine
