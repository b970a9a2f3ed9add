#ifndef KQS_ENGINE_SECRET_SECRET_ARRAY_H
#define KQS_ENGINE_SECRET_SECRET_ARRAY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/secret/wipe.h"
#include "engine/secret/wipe_check.h"

namespace kqs::engine {

/// A fixed-size secret: key material that wipes itself when destroyed and
/// when moved from. Copies are explicit (`clone`) so that no secret is
/// duplicated by accident.
template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t size_bytes = N;

  SecretArray() noexcept {
    bytes_.fill(0);
    KQS_NOTE_SECRET(bytes_.data(), N);
  }
  explicit SecretArray(const std::uint8_t* data) noexcept {
    std::memcpy(bytes_.data(), data, N);
    KQS_NOTE_SECRET(bytes_.data(), N);
  }
  ~SecretArray() {
    wipe(bytes_.data(), N);
    KQS_FORGET_SECRET(bytes_.data());
  }

  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) {
    wipe(other.bytes_.data(), N);
    KQS_NOTE_SECRET(bytes_.data(), N);
  }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_.data(), N);
    }
    return *this;
  }

  SecretArray clone() const noexcept { return SecretArray(bytes_.data()); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

  /// Constant-time comparison.
  bool equals(const SecretArray& other) const noexcept {
    return constant_time_equal(bytes_.data(), other.bytes_.data(), N);
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace kqs::engine

#endif
