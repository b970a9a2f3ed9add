#ifndef KQS_ENGINE_SECRET_SECRET_BUFFER_H
#define KQS_ENGINE_SECRET_SECRET_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "engine/secret/secret_bytes.h"

namespace kqs::engine {

/// A growable buffer for secret text (a pickle record being written). When it
/// grows, the new storage is filled and the old one wiped before it is freed,
/// so no copy of the contents is left behind.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t capacity = 256);

  void append(const void* data, std::size_t size);
  void push_back(char c) {
    if (size_ == storage_.size()) grow(size_ + 1);
    storage_[size_++] = static_cast<std::uint8_t>(c);
  }
  std::size_t size() const noexcept { return size_; }
  const std::uint8_t* data() const noexcept { return storage_.data(); }

  /// The contents, leaving this buffer empty.
  SecretBytes take();

 private:
  void grow(std::size_t needed);

  SecretBytes storage_;
  std::size_t size_ = 0;
};

}  // namespace kqs::engine

#endif
