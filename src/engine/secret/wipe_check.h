#ifndef KQS_ENGINE_SECRET_WIPE_CHECK_H
#define KQS_ENGINE_SECRET_WIPE_CHECK_H

// A test hook for secret hygiene. Builds made with KQS_WIPE_CHECK (the engine
// test build only) tell a registry where secret bytes live; the test binary
// replaces the global operator delete and, whenever a heap block is freed,
// checks that every secret registered inside it has been overwritten with
// zeros. Every other build compiles the hooks to nothing.
//
// - SecretBytes registers its heap block when it allocates it; the block
//   stays registered until it is freed, so a release path that forgets to
//   wipe is caught at the delete.
// - SecretArray registers its storage while it is alive and withdraws it
//   once its destructor has wiped it, so a heap block freed while it still
//   holds a live secret (without the destructor having run) is caught.

#include <cstddef>

#ifdef KQS_WIPE_CHECK

namespace kqs::engine::wipe_check {

/// `size` bytes at `data` hold a secret from now on. Stack storage is
/// ignored (it is never freed through operator delete).
void note_secret(const void* data, std::size_t size) noexcept;
/// The secret at `data` has been wiped by its owner and no longer counts.
void forget_secret(const void* data) noexcept;

}  // namespace kqs::engine::wipe_check

#define KQS_NOTE_SECRET(data, size) ::kqs::engine::wipe_check::note_secret((data), (size))
#define KQS_FORGET_SECRET(data) ::kqs::engine::wipe_check::forget_secret(data)

#else

#define KQS_NOTE_SECRET(data, size) ((void)0)
#define KQS_FORGET_SECRET(data) ((void)0)

#endif

#endif
