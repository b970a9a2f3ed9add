// Prints, on two lines, a Megolm session key in the session-sharing form at
// index 0 and a message of 1 KiB that session writes at index 2^24 + 5, for
// timing kqs_megolm_decrypt far from the key's index from R (the routines
// alone would need 2^24 encryptions to get there).
#include <cstdio>
#include <cstdlib>

#include "engine/crypto/init.h"
#include "engine/encoding/base64.h"
#include "engine/megolm/outbound_session.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;

int main() {
  if (!initialise_crypto()) return 1;
  const OutboundGroupSession sender = OutboundGroupSession::create();
  const SecretBytes key = sender.session_key();
  const SecretBytes key_text = base64_encode_secret(key.view(), Base64Output::Unpadded);

  const OutboundGroupState& state = sender.state();
  Ratchet moved = state.ratchet.clone();
  moved.advance_to((1u << 24) + 5);
  OutboundGroupSession far = OutboundGroupSession::restore(
      OutboundGroupState{std::move(moved), state.signing_key.clone(), state.config});
  const Bytes plaintext(1024, 'x');
  const Bytes message = far.encrypt(plaintext);

  std::printf("%.*s\n%s\n", static_cast<int>(key_text.size()),
              reinterpret_cast<const char*>(key_text.data()),
              base64_encode(message, Base64Output::Unpadded).c_str());
  return 0;
}
