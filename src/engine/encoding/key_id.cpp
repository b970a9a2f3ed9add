/*
 * Stores the id's lowest byte last, so 258 ends in bytes 1, 2, and encodes all eight.
 */
#include "engine/encoding/key_id.h"

#include "engine/encoding/base64.h"

namespace kqs::engine {

std::string key_id_text(std::uint64_t id) {
  std::uint8_t bytes[8];
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<std::uint8_t>(id & 0xff);
    id >>= 8;
  }
  return base64_encode(ByteView(bytes, sizeof bytes), Base64Output::Unpadded);
}

}  // namespace kqs::engine
