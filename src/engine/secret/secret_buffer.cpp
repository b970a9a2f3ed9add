/*
 * Collects secret bytes in a block that grows by at least doubling, then hands over the filled
 * part.
 */
#include "engine/secret/secret_buffer.h"

#include <cstring>
#include <utility>

namespace kqs::engine {

SecretBuffer::SecretBuffer(std::size_t capacity) : storage_(capacity ? capacity : 1) {}

void SecretBuffer::append(const void* data, std::size_t size) {
  if (size_ + size > storage_.size()) grow(size_ + size);
  std::memcpy(storage_.data() + size_, data, size);
  size_ += size;
}

void SecretBuffer::grow(std::size_t needed) {
  std::size_t capacity = storage_.size() * 2;
  // From 256 bytes, a need of 600 beats the doubled 512. After take() the storage is empty and
  // needed alone decides.
  if (capacity < needed) capacity = needed;
  SecretBytes larger(capacity);
  std::memcpy(larger.data(), storage_.data(), size_);
  storage_ = std::move(larger);  // the old storage is wiped as it is released
}

SecretBytes SecretBuffer::take() {
  storage_.truncate(size_);
  size_ = 0;
  return std::move(storage_);
}

}  // namespace kqs::engine
