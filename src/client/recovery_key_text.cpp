/*
 * Converts 32-byte private keys between bytes and text. Two readers take the two text forms,
 * base58 and base64, and end in the same RecoveryKey type; one writer goes back from raw bytes to
 * the base58 form. Engine errors and wrong sizes leave as RoutineErrors.
 */
#include "client/recovery_key_text.h"

#include <cstring>
#include <string>

#include "binding/errors.h"
#include "binding/results.h"
#include "engine/encoding/base64.h"
#include "engine/error.h"

namespace kqs::client {

namespace engine = kqs::engine;
using kqs::binding::RoutineError;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The default covers a wrong length and every code not listed.
const char* representation_message(engine::ErrorCode code) {
  switch (code) {
    case engine::ErrorCode::BadKeyCharacter:
      return "recovery key has a character outside the base58 alphabet";
    case engine::ErrorCode::BadKeyPrefix: return "recovery key prefix is not 8B 01";
    case engine::ErrorCode::BadKeyParity: return "recovery key parity check failed";
    default: return "recovery key does not decode to 35 bytes";
  }
}

}  // namespace

engine::recovery::RecoveryKey read_base64_key(std::string_view text, const char* message) {
  // White space may surround the base64 (a line read from a file), not
  // stand inside it.
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  auto bytes = engine::base64_decode(text, engine::Base64Alphabet::Standard);
  // The size must be tested before the constructor below, which gets a bare pointer and no length.
  // 43 unpadded characters give 32 bytes and pass; 44 without padding give 33 and are refused.
  if (!bytes || bytes->size() != engine::recovery::RecoveryKey::size()) {
    throw RoutineError(message);
  }
  return engine::recovery::RecoveryKey(bytes->data());
}

engine::recovery::RecoveryKey read_private_key_text(std::string_view text) {
  try {
    return engine::recovery::decode_recovery_key(text);
  } catch (const engine::Error& e) {
    throw RoutineError(representation_message(e.code()));
  }
}

SEXP make_key_text(binding::Frame& frame, engine::ByteView key) {
  // Storage keys derived from a passphrase may have another length; a 16-byte one stops here,
  // before 32 bytes are read through the pointer.
  if (key.size() != engine::recovery::RecoveryKey::size()) {
    throw RoutineError("only a 32-byte key has a recovery key text");
  }
  const engine::recovery::RecoveryKey copy(key.data());
  const engine::SecretBytes text = engine::recovery::encode_recovery_key(copy);
  return binding::make_string(
      frame, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace kqs::client
