// Reads arbitrary bytes as a Megolm session key in the export form: no
// crash, no read outside the input, and a key that is accepted is written
// back as exactly its first 165 bytes.
#include <cstdint>
#include <cstring>

#include "engine/crypto/init.h"
#include "engine/error.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/session_key.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!initialise_crypto()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const InboundGroupSession session =
        InboundGroupSession::from_session_export(ByteView(data, size));
    if (size < kSessionExportSize || session.state().signing_key_verified)
      __builtin_trap();
    const SecretBytes exported = session.export_at_first_known_index();
    if (exported.size() != kSessionExportSize ||
        std::memcmp(exported.data(), data, kSessionExportSize) != 0) {
      __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
