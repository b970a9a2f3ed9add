#ifndef KQS_ENGINE_ERROR_H
#define KQS_ENGINE_ERROR_H

#include <exception>

namespace kqs::engine {

/// Why an engine operation refused its input. Callers map each failing step
/// to their own message; the code is for tests and the debugging reporter.
enum class ErrorCode {
  NonContributoryKey,   // a Diffie-Hellman output was all zero
  BadMessage,           // bytes that do not parse as the expected message
  BadMac,               // a MAC or tag that does not verify
  BadSignature,         // an Ed25519 signature that does not verify
  BadPadding,           // a ciphertext that does not decrypt to valid padding
  UnknownOneTimeKey,    // a pre-key message naming a key the account lacks
  IdentityKeyMismatch,  // a pre-key message from another device than claimed
  TooFarAhead,          // a message index beyond what the ratchet may skip
  MissingMessageKey,    // a message whose key is gone (replay, dropped key)
  IndexTooLow,          // a Megolm index below the first known one
  UnsupportedVersion,   // a message version this engine does not decrypt
  KeyIdsExhausted,      // a key id counter would pass 2^64 - 1
  BadKey,               // a key that does not decode or has the wrong length
  RandomnessUnavailable,
  CounterExhausted,
  WrongPassphrase,      // a passphrase-keyed MAC that does not verify
  TooManyRounds,        // a key derivation asking for more rounds than allowed
  BadKeyCharacter,      // a typed key with a character outside its alphabet
  BadKeyLength,         // a typed key that decodes to the wrong number of bytes
  BadKeyPrefix,         // a typed key whose leading bytes name another format
  BadKeyParity,         // a typed key whose parity byte does not match
  WrongKey,             // a key that fails the check value stored beside it
  BadJson,              // JSON text refused (matrix/json_error.h says why)
};

/// A fixed English sentence for each code, for messages and reports.
const char* error_message(ErrorCode code) noexcept;

/// The engine's one typed failure.
class Error : public std::exception {
 public:
  explicit Error(ErrorCode code) noexcept : code_(code) {}
  ErrorCode code() const noexcept { return code_; }
  const char* what() const noexcept override { return error_message(code_); }

 private:
  ErrorCode code_;
};

[[noreturn]] inline void fail(ErrorCode code) { throw Error(code); }

}  // namespace kqs::engine

#endif
