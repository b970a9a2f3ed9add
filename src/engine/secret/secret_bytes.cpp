/*
 * Owns one heap block of secret bytes, moves it by passing on the pointer, and wipes its whole
 * allocated length before freeing it.
 */
#include "engine/secret/secret_bytes.h"

#include <cstring>

#include "engine/secret/wipe.h"
#include "engine/secret/wipe_check.h"

namespace kqs::engine {

SecretBytes::SecretBytes(std::size_t size)
    : data_(size ? new std::uint8_t[size]() : nullptr), size_(size), capacity_(size) {
  // The block counts as secret until it is freed, whatever happens to it.
  if (data_) KQS_NOTE_SECRET(data_.get(), capacity_);
}

SecretBytes::SecretBytes(const std::uint8_t* data, std::size_t size) : SecretBytes(size) {
  if (size) std::memcpy(data_.get(), data, size);
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  // Keeps the source's sizes in step with its now null pointer.
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Assigning data_ first would free the old block unwiped.
    release();
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

void SecretBytes::truncate(std::size_t size) noexcept {
  // A request to lengthen is ignored.
  if (size >= size_) return;
  wipe(data_.get() + size, size_ - size);
  size_ = size;
}

void SecretBytes::release() noexcept {
  // Uses capacity_, as size_ may have been shortened.
  if (data_) wipe(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace kqs::engine
