#ifndef KQS_ENGINE_SECRET_SECRET_BYTES_H
#define KQS_ENGINE_SECRET_SECRET_BYTES_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/bytes.h"

namespace kqs::engine {

/// A heap buffer of secret bytes of a length known at run time (decrypted
/// plaintexts and records, decoded session keys, working copies). The buffer
/// is wiped before it is freed and when the object is moved from; it never
/// grows, so no unwiped copy is ever left behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(const std::uint8_t* data, std::size_t size);
  ~SecretBytes();

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  /// Bytes allocated, at least size(); those past size() are zero.
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  /// The visible bytes as a view; it must not outlive this object.
  ByteView view() const noexcept { return ByteView(data_.get(), size_); }

  /// Shortens the visible length to `size` (at most the current one); the
  /// bytes past it are wiped at once.
  void truncate(std::size_t size) noexcept;

 private:
  void release() noexcept;

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kqs::engine

#endif
