#ifndef KQS_ENGINE_CRYPTO_INIT_H
#define KQS_ENGINE_CRYPTO_INIT_H

namespace kqs::engine {

/// Prepares the crypto libraries (libsodium picks its fastest code paths for
/// this CPU). Called once when the library is loaded; safe to call again.
/// Returns false when libsodium cannot be initialised.
bool initialise_crypto() noexcept;

}  // namespace kqs::engine

#endif
