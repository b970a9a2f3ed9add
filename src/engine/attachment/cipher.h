#ifndef KQS_ENGINE_ATTACHMENT_CIPHER_H
#define KQS_ENGINE_ATTACHMENT_CIPHER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"
#include "engine/crypto/aes_ctr.h"

namespace kqs::engine::attachment {

inline constexpr std::size_t kAttachmentKeySize = kAes256KeySize;
inline constexpr std::size_t kAttachmentIvSize = kAesBlockSize;

/// The attachment keystream: AES-256 in counter mode where counter block i
/// is IV bytes 0 to 7 unchanged followed by (IV bytes 8 to 15, read as a
/// big-endian number, plus i) mod 2^64. The low half wraps to zero without
/// carrying into the high half; for IVs whose low half is zero, as fresh
/// ones are, that equals a plain 128-bit counter.
///
/// Successive `apply` calls continue one stream, so data can be processed
/// in chunks of any size. At most 2^64 - 1 keystream blocks are used.
class AttachmentCipher {
 public:
  /// Throws Error(BadKey) unless `key` is 32 bytes and `iv` 16 bytes.
  AttachmentCipher(ByteView key, ByteView iv);

  /// XORs the next `size` bytes of keystream into `in`, writing to `out`
  /// (which may equal `in`). Throws Error(CounterExhausted), before writing
  /// anything, when the stream would need more than 2^64 - 1 blocks.
  void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t size);

 private:
  Aes256Ctr ctr_;
  std::array<std::uint8_t, 8> iv_high_;  // IV bytes 0 to 7, kept for the wrap
  std::uint64_t blocks_started_ = 0;     // keystream blocks begun so far
  std::size_t tail_ = 0;                 // unused bytes of the last block begun
  std::uint64_t wrap_block_ = 0;         // block whose counter is zero again
  bool wrap_ahead_ = false;              // whether that block is still to come
};

/// Transforms `size` bytes from `in` to `out` (which may equal `in`) with
/// the attachment keystream of `key` and `iv`; encryption and decryption are
/// the same operation. Throws Error(BadKey) for a key that is not 32 bytes
/// or an IV that is not 16 bytes.
void apply_attachment_cipher(ByteView key, ByteView iv, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t size);

}  // namespace kqs::engine::attachment

#endif
