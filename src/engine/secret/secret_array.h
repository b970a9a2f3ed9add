#ifndef KQS_ENGINE_SECRET_SECRET_ARRAY_H
#define KQS_ENGINE_SECRET_SECRET_ARRAY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/bytes.h"
#include "engine/secret/wipe.h"
#include "engine/secret/wipe_check.h"

namespace kqs::engine {

template <std::size_t N, class Tag = void>
class SecretArray;

/// A fixed-size secret: key material that wipes itself when destroyed and
/// when moved from. Copies are explicit (`clone`) so that no secret is
/// duplicated by accident. This untagged form holds any secret of N bytes
/// (a KDF output before it is split, a MAC); a tag (below) makes a kind of
/// key its own type.
template <std::size_t N>
class SecretArray<N, void> {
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
  /// The bytes as a view, for passing to functions that read them; the view
  /// must not outlive this object.
  ByteView view() const noexcept { return ByteView(bytes_.data(), N); }

  /// Constant-time comparison.
  bool equals(const SecretArray& other) const noexcept {
    return constant_time_equal(bytes_.data(), other.bytes_.data(), N);
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

/// A secret of one kind (root key, chain key, message key, ...): the `Tag`
/// makes it a type of its own, so that a key of one kind does not compile
/// where another kind belongs. It is an untagged secret too (functions that
/// take any secret of N bytes take it), and it can be made from the untagged
/// form (moved, or copied from a named one) but never from another kind.
template <std::size_t N, class Tag>
class SecretArray : public SecretArray<N, void> {
  using Untagged = SecretArray<N, void>;

 public:
  SecretArray() noexcept = default;
  explicit SecretArray(const std::uint8_t* data) noexcept : Untagged(data) {}
  template <class From, class = std::enable_if_t<
                            std::is_same_v<std::remove_cv_t<std::remove_reference_t<From>>,
                                           Untagged>>>
  SecretArray(From&& untagged) noexcept  // NOLINT: implicit from the untagged form only
      : Untagged(adopt(std::forward<From>(untagged))) {}

  SecretArray(SecretArray&&) noexcept = default;
  SecretArray& operator=(SecretArray&&) noexcept = default;

  SecretArray clone() const noexcept { return SecretArray(this->data()); }

 private:
  template <class From>
  static Untagged adopt(From&& untagged) noexcept {
    if constexpr (std::is_lvalue_reference_v<From>) {
      return untagged.clone();
    } else {
      return std::move(untagged);
    }
  }
};

/// The `Piece` that starts at byte `Offset` of `whole`, as a secret of its
/// own kind: the named pieces of a KDF output.
template <class Piece, std::size_t Offset, std::size_t N, class Tag>
Piece secret_part(const SecretArray<N, Tag>& whole) noexcept {
  static_assert(Offset + Piece::size_bytes <= N, "the piece runs past the secret");
  return Piece(whole.data() + Offset);
}

}  // namespace kqs::engine

#endif
