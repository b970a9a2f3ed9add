/*
 * Fills buffers with random bytes, either through libsodium or straight from getrandom, whose
 * short reads are resumed.
 */
#include "engine/crypto/random.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

namespace kqs::engine {

void random_fill(std::uint8_t* out, std::size_t size) noexcept {
  randombytes_buf(out, size);
}

bool os_random_fill(std::uint8_t* out, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      // A signal interrupted the wait before any byte arrived, so ask again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace kqs::engine
