// Parses arbitrary bytes as a normal Olm message: no crash, no read past the
// input, a parsed message is consistent and re-encodes to the same fields,
// and decrypting it with a fixed session either works or throws the
// engine's error. The session is Alice's from the known-answer conversation
// before Bob's first reply, so the seed corpus (Bob's two replies) decrypts
// and mutations of it reach the new-chain, gap and MAC paths.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/crypto/init.h"
#include "engine/error.h"
#include "engine/olm/message.h"
#include "engine/olm/session.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;

namespace {

template <class Secret>
Secret secret_from_hex(const char* hex) {
  Secret out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] =
        static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

Session alice_before_reply() {
  const Curve25519PublicKey key;  // the session keys play no part in decryption
  return Session::restore(SessionState{
      SessionKeys{key, key, key},
      ActiveSendingRatchet{
          std::nullopt, RatchetStepCount::zero(),
          ActiveRatchetKeys{
              secret_from_hex<RootKey>(
                  "bcb4596a31611e545b0a2ccf2cf702e0f7945f002a43742459ec3d0a603a36f9"),
              secret_from_hex<Curve25519SecretKey>(
                  "ef9a1d799aa41b0c6695a7a05d1c447663cea1df59287fc97d6335ea2c0f4b99"),
              std::nullopt},
          ChainKey{
              secret_from_hex<SecretArray<32>>(
                  "226819d2a9465f25eaa1b98d5b886001b6fa4b31ea143fbfa8f209a3fa26e723"),
              0}},
      {},
      SessionConfig::Version1});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!initialise_crypto()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = NormalMessage::parse(ByteView(data, size));
  if (!message) return 0;
  if (message->encoded.size() != size ||
      std::memcmp(message->encoded.data(), data, size) != 0 ||
      message->ciphertext_offset + message->ciphertext_size >
          size - message->mac_size() ||
      message->authenticated().size() + message->mac().size() != size) {
    __builtin_trap();
  }
  Bytes again = encode_message_body(message->ratchet_key, message->chain_index,
                                    message->ciphertext());
  again.insert(again.end(), message->mac_size(), 0);
  again[0] = message->version;
  const auto reparsed = NormalMessage::parse(again);
  if (!reparsed || reparsed->ratchet_key != message->ratchet_key ||
      reparsed->chain_index != message->chain_index ||
      reparsed->ciphertext_size != message->ciphertext_size) {
    __builtin_trap();
  }

  Session session = alice_before_reply();
  try {
    session.decrypt(*message);
  } catch (const Error&) {
  }
  return 0;
}
