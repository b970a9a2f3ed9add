// The floor of each measured operation: the primitive work it cannot avoid,
// done straight through libsodium and OpenSSL. Every input (keys, messages,
// buffers) is made when a floor is built, so that `run` is that work alone.
#ifndef KQS_BENCH_FLOORS_FLOORS_H
#define KQS_BENCH_FLOORS_FLOORS_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace kqs_bench {

class Floor {
 public:
  virtual ~Floor() = default;
  /// One run of the primitive work.
  virtual void run() = 0;
};

/// The floor called `name` (the table in floors.cpp) for `size`: the bytes
/// of a message or file, the number of keys, or the ciphertext bytes of a
/// pickle, as the name says. Throws std::invalid_argument for an unknown
/// name.
std::unique_ptr<Floor> make_floor(std::string_view name, std::size_t size);

/// The plaintext bytes of each backed-up session in the backup floor and
/// benchmark: about what one session object with a short forwarding chain
/// takes as JSON.
inline constexpr std::size_t kBackupRecordPlaintext = 600;

}  // namespace kqs_bench

#endif
