/*
 * Gives the engine its common vocabulary for public bytes: an owning buffer, a non-owning view,
 * and fixed-size values whose tag makes same-sized keys distinct types. Functions take a ByteView,
 * so vectors, arrays and fixed values reach them without a copy, while the owner must outlive the
 * view. The size constants fix the lengths of the tagged types and are used by the cipher and
 * signature code.
 */
#ifndef KQS_ENGINE_BYTES_H
#define KQS_ENGINE_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kqs::engine {

/// Public bytes of run-time length: ciphertexts, encoded messages. Never used
/// for key material (see SecretBytes).
using Bytes = std::vector<std::uint8_t>;

/// A read-only view of bytes owned elsewhere (an R vector, a buffer).
class ByteView {
 public:
  constexpr ByteView() noexcept = default;
  constexpr ByteView(const std::uint8_t* data, std::size_t size) noexcept
      : data_(data), size_(size) {}
  // Implicit, so a Bytes can be passed directly. Resizing or destroying the vector can leave the
  // view dangling.
  ByteView(const Bytes& bytes) noexcept : data_(bytes.data()), size_(bytes.size()) {}
  // Explicit, so text becomes bytes only where the caller says so.
  explicit ByteView(std::string_view text) noexcept
      : data_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}
  template <std::size_t N>
  ByteView(const std::array<std::uint8_t, N>& bytes) noexcept
      : data_(bytes.data()), size_(N) {}

  constexpr const std::uint8_t* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  // Unchecked: n must not exceed size().
  ByteView first(std::size_t n) const noexcept { return {data_, n}; }
  ByteView subview(std::size_t offset, std::size_t n) const noexcept {
    return {data_ + offset, n};
  }
  // The offset must not exceed size(), since the subtraction is unsigned and would wrap. An offset
  // equal to size() gives an empty view.
  ByteView subview(std::size_t offset) const noexcept {
    return {data_ + offset, size_ - offset};
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Fixed-size public bytes with a tag type, so that a Curve25519 key cannot be
/// passed where an Ed25519 key or a signature is expected.
template <std::size_t N, class Tag>
struct FixedBytes {
  static constexpr std::size_t size_bytes = N;
  // Value-initialized, so a default-constructed key or signature is all zeros until it is filled.
  std::array<std::uint8_t, N> bytes{};

  FixedBytes() noexcept = default;
  // Reads exactly N bytes whatever the source holds, so the caller checks the length first.
  explicit FixedBytes(const std::uint8_t* data) noexcept {
    std::memcpy(bytes.data(), data, N);
  }
  std::uint8_t* data() noexcept { return bytes.data(); }
  const std::uint8_t* data() const noexcept { return bytes.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  ByteView view() const noexcept { return ByteView(bytes.data(), N); }
  friend bool operator==(const FixedBytes& a, const FixedBytes& b) noexcept {
    return a.bytes == b.bytes;
  }
  friend bool operator!=(const FixedBytes& a, const FixedBytes& b) noexcept {
    return a.bytes != b.bytes;
  }
  // Lexicographic order of unsigned bytes, which lets the type serve as a key in ordered
  // containers.
  friend bool operator<(const FixedBytes& a, const FixedBytes& b) noexcept {
    return a.bytes < b.bytes;
  }
};

inline constexpr std::size_t kCurve25519KeySize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SeedSize = 32;
// Two 32-byte halves: the bytes the scalar is clamped from, then the prefix hashed into each
// signature's nonce.
inline constexpr std::size_t kEd25519ExpandedSize = 64;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesBlockSize = 16;

using Curve25519PublicKey = FixedBytes<kCurve25519KeySize, struct Curve25519PublicTag>;
using Ed25519PublicKey = FixedBytes<kEd25519PublicKeySize, struct Ed25519PublicTag>;
using Ed25519Signature = FixedBytes<kEd25519SignatureSize, struct Ed25519SignatureTag>;
using Sha256Digest = FixedBytes<kSha256Size, struct Sha256DigestTag>;

/// Hash of fixed public bytes, for unordered lookups by public key.
struct FixedBytesHash {
  template <std::size_t N, class Tag>
  std::size_t operator()(const FixedBytes<N, Tag>& key) const noexcept {
    // Without this, the copy below could read past the end of a short key.
    static_assert(N >= sizeof(std::size_t));
    std::size_t h;
    // The leading bytes serve as the hash unmixed, which suits keys whose bytes are already spread
    // evenly. Keys that share them collide and are told apart by operator==.
    std::memcpy(&h, key.data(), sizeof h);
    return h;
  }
};

}  // namespace kqs::engine

#endif
