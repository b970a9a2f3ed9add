// Parses arbitrary bytes as an Olm pre-key message: no crash, no read past
// the input, a parsed message re-encodes to the same keys and inner message,
// and creating an inbound session from it with a fixed account either works
// or throws the engine's error. The account is Bob's from the known-answer
// conversation, so the seed corpus (Alice's two pre-key messages) makes
// sessions and mutations of it reach every refusal.
#include <cstdint>
#include <map>
#include <string>

#include "engine/crypto/init.h"
#include "engine/error.h"
#include "engine/olm/account.h"
#include "engine/olm/message.h"
#include "engine/olm/session.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;

namespace {

template <class Bytes32>
Bytes32 from_hex(const char* hex) {
  Bytes32 out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out.data()[i] =
        static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

const char* const kBobIdentity =
    "81f6669e9a5a5e03f960ba629b0f534bc3385f88cc08e90f21854dfa1fb7e471";
const char* const kBobOneTime =
    "472bff04cb9e0cbd1c6021375bb814b98e9ae76af4ac7bc76e6b73b6a1403c46";
const char* const kAliceIdentity =
    "a77441eba8b27107099ca38fadba6d0bce6b6a72b405d84220ecf6872567b129";

Account bob() {
  std::map<std::uint64_t, Curve25519SecretKey> held;
  held.emplace(0, from_hex<Curve25519SecretKey>(kBobOneTime));
  return Account::restore(Ed25519KeyPair::from_seed(Ed25519Seed()),
                          from_hex<Curve25519SecretKey>(kBobIdentity),
                          OneTimeKeyStore::restore(1, {}, std::move(held)),
                          FallbackKeyState());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!initialise_crypto()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = PreKeyMessage::parse(ByteView(data, size));
  if (!message) return 0;
  const Bytes again =
      encode_pre_key_message(message->session_keys, message->message.encoded);
  const auto reparsed = PreKeyMessage::parse(again);
  if (!reparsed || reparsed->message.encoded != message->message.encoded ||
      reparsed->session_keys.identity_key != message->session_keys.identity_key ||
      reparsed->session_keys.base_key != message->session_keys.base_key ||
      reparsed->session_keys.one_time_key != message->session_keys.one_time_key) {
    __builtin_trap();
  }

  Account account = bob();
  const std::size_t keys_before = account.one_time_keys().size();
  try {
    Session::create_inbound(account, from_hex<Curve25519PublicKey>(kAliceIdentity),
                            *message);
  } catch (const Error&) {
    // A refused message must leave the one-time key where it was.
    if (account.one_time_keys().size() != keys_before) __builtin_trap();
  }
  return 0;
}
