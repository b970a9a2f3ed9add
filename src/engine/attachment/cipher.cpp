#include "engine/attachment/cipher.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/error.h"

namespace kqs::engine::attachment {

namespace {

// Checks the sizes before the key reaches OpenSSL, which reads 32 key bytes
// and 16 IV bytes whatever it is given.
const std::uint8_t* checked_key(ByteView key, ByteView iv) {
  if (key.size() != kAttachmentKeySize || iv.size() != kAttachmentIvSize) {
    fail(ErrorCode::BadKey);
  }
  return key.data();
}

std::uint64_t read_be64(const std::uint8_t* p) noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

AttachmentCipher::AttachmentCipher(ByteView key, ByteView iv)
    : ctr_(checked_key(key, iv), iv.data()) {
  std::memcpy(iv_high_.data(), iv.data(), iv_high_.size());
  // Starting from counter c, block 2^64 - c is the one whose low half wraps
  // to zero. With c = 0 that is block 2^64, past the last usable block.
  const std::uint64_t counter = read_be64(iv.data() + 8);
  wrap_ahead_ = counter != 0;
  wrap_block_ = std::uint64_t{0} - counter;
}

void AttachmentCipher::apply(const std::uint8_t* in, std::uint8_t* out,
                             std::size_t size) {
  // The first bytes come from the partly used block, if any; the rest
  // begins new blocks.
  const std::size_t from_tail = std::min(tail_, size);
  const std::size_t rest = size - from_tail;
  const std::uint64_t new_blocks = rest / kAesBlockSize + (rest % kAesBlockSize != 0);
  if (new_blocks > std::numeric_limits<std::uint64_t>::max() - blocks_started_) {
    fail(ErrorCode::CounterExhausted);
  }
  ctr_.apply(in, out, from_tail);
  in += from_tail;
  out += from_tail;
  std::size_t before_wrap = 0;
  if (wrap_ahead_ && wrap_block_ - blocks_started_ < new_blocks) {
    // OpenSSL's counter would carry into the high half at this block: end
    // the stream just before it and restart from the high half with a zero
    // low half. The wrap lies within `rest`, so the byte count fits.
    before_wrap = static_cast<std::size_t>(wrap_block_ - blocks_started_) * kAesBlockSize;
    ctr_.apply(in, out, before_wrap);
    std::array<std::uint8_t, kAesBlockSize> block{};
    std::memcpy(block.data(), iv_high_.data(), iv_high_.size());
    ctr_.restart(block.data());
    wrap_ahead_ = false;
  }
  ctr_.apply(in + before_wrap, out + before_wrap, rest - before_wrap);
  blocks_started_ += new_blocks;
  tail_ = new_blocks > 0 ? (kAesBlockSize - rest % kAesBlockSize) % kAesBlockSize
                         : tail_ - from_tail;
}

void apply_attachment_cipher(ByteView key, ByteView iv, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t size) {
  AttachmentCipher cipher(key, iv);
  cipher.apply(in, out, size);
}

}  // namespace kqs::engine::attachment
