/*
 * Gives each engine failure code a fixed English sentence, which Error::what() hands to whoever
 * catches the exception. The sentences are string literals, so the pointer stays valid after the
 * exception is gone and must not be freed. Nothing here allocates or throws, in keeping with
 * noexcept.
 */
#include "engine/error.h"

namespace kqs::engine {

const char* error_message(ErrorCode code) noexcept {
  // With no default case, compilers that check enum switches can warn when a new code has no
  // sentence.
  switch (code) {
    case ErrorCode::NonContributoryKey:
      return "The key agreement gave an all-zero secret.";
    case ErrorCode::BadMessage:
      return "The input is damaged or not in the expected format.";
    case ErrorCode::BadMac:
      return "The MAC does not verify.";
    case ErrorCode::BadSignature:
      return "The signature does not verify.";
    case ErrorCode::BadPadding:
      return "The decrypted data has invalid padding.";
    case ErrorCode::UnknownOneTimeKey:
      return "The message names an unknown one-time key.";
    case ErrorCode::IdentityKeyMismatch:
      return "The message comes from another identity key.";
    case ErrorCode::TooFarAhead:
      return "The message index is too far ahead.";
    case ErrorCode::MissingMessageKey:
      return "The message key is no longer available.";
    case ErrorCode::IndexTooLow:
      return "The message index is below the first known one.";
    case ErrorCode::UnsupportedVersion:
      return "The message version is not supported.";
    case ErrorCode::KeyIdsExhausted:
      return "No key ids are left.";
    case ErrorCode::BadKey:
      return "The key does not decode or has the wrong length.";
    case ErrorCode::RandomnessUnavailable:
      return "The system's random source is unavailable.";
    case ErrorCode::CounterExhausted:
      return "The counter is exhausted.";
    // Both causes fail the same MAC check and cannot be told apart, so the sentence names both.
    case ErrorCode::WrongPassphrase:
      return "The passphrase is wrong or the data was altered.";
    case ErrorCode::TooManyRounds:
      return "The key derivation asks for more rounds than allowed.";
    case ErrorCode::BadKeyCharacter:
      return "The key contains a character outside its alphabet.";
    case ErrorCode::BadKeyLength:
      return "The key has the wrong length.";
    case ErrorCode::BadKeyPrefix:
      return "The key does not start with the expected prefix.";
    case ErrorCode::BadKeyParity:
      return "The key's parity check failed; it was mistyped.";
    case ErrorCode::WrongKey:
      return "The key does not match its check value.";
    case ErrorCode::BadJson:
      return "The JSON text was refused.";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; flowing off the end
  // instead would be undefined behaviour.
  return "Unknown engine error.";
}

}  // namespace kqs::engine
