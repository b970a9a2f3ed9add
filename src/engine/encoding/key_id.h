#ifndef KQS_ENGINE_ENCODING_KEY_ID_H
#define KQS_ENGINE_ENCODING_KEY_ID_H

#include <cstdint>
#include <string>

namespace kqs::engine {

/// A one-time or fallback key id as shown to callers: its 8 bytes big-endian
/// in unpadded standard base64, always 11 characters ("AAAAAAAAAAE" is 1).
std::string key_id_text(std::uint64_t id);

}  // namespace kqs::engine

#endif
