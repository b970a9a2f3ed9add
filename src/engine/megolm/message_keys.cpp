#include "engine/megolm/message_keys.h"

#include <string_view>

#include "engine/crypto/hkdf.h"

namespace kqs::engine::megolm {

MessageKeys::MessageKeys(const Ratchet& ratchet) {
  const RatchetBytes& inner = ratchet.inner();
  hkdf_sha256(ByteView(), ByteView(inner.data(), inner.size()),
              ByteView(std::string_view("MEGOLM_KEYS")), bytes_.data(), bytes_.size());
}

}  // namespace kqs::engine::megolm
