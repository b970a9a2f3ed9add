// Reads arbitrary bytes as a Megolm session key in the session-sharing
// form: no crash, no read outside the input, and a key that is accepted
// gives an inbound session whose export repeats its first 165 bytes under
// the export version byte.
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
        InboundGroupSession::from_session_sharing(ByteView(data, size));
    if (size != kSessionSharingSize || !session.state().signing_key_verified)
      __builtin_trap();
    const SecretBytes exported = session.export_at_first_known_index();
    if (exported.size() != kSessionExportSize || exported[0] != kSessionExportVersion ||
        std::memcmp(exported.data() + 1, data + 1, kSessionExportSize - 1) != 0) {
      __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
