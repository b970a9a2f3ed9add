// Reads arbitrary bytes as a Megolm message: no crash, no read outside the
// input, the parts it returns lie where the layout puts them, the fields
// read back the same after writing them again, and decryption by a session
// that did not sign the bytes refuses them without changing anything.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/crypto/init.h"
#include "engine/error.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/message.h"
#include "engine/megolm/outbound_session.h"

using namespace kqs::engine;
using namespace kqs::engine::megolm;

namespace {
std::unique_ptr<InboundGroupSession> receiver;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!initialise_crypto()) __builtin_trap();
  const OutboundGroupSession sender = OutboundGroupSession::create();
  const SecretBytes key = sender.session_key();
  receiver = std::make_unique<InboundGroupSession>(
      InboundGroupSession::from_session_sharing(key.view()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  MegolmMessage message;
  try {
    message = parse_message(bytes);
  } catch (const Error&) {
    return 0;
  }
  if (message.signed_part.size() + kEd25519SignatureSize != size) __builtin_trap();
  if (message.authenticated.size() + kMessageMacSize != message.signed_part.size()) {
    __builtin_trap();
  }
  if (message.ciphertext.size() > 0 &&
      (message.ciphertext.data() < data + 1 ||
       message.ciphertext.end() > data + message.authenticated.size())) {
    __builtin_trap();
  }

  Bytes again = write_message_body(message.index, message.ciphertext);
  again.resize(again.size() + kMessageMacSize + kEd25519SignatureSize);
  const MegolmMessage reread = parse_message(again);
  if (reread.index != message.index ||
      reread.ciphertext.size() != message.ciphertext.size() ||
      std::memcmp(reread.ciphertext.data(), message.ciphertext.data(),
                  message.ciphertext.size()) != 0) {
    __builtin_trap();
  }

  try {
    receiver->decrypt(message);
    __builtin_trap();  // nobody but the session's sender can sign for it
  } catch (const Error&) {
  }
  return 0;
}
