#ifndef KQS_ENGINE_RECOVERY_KEY_EXPORT_H
#define KQS_ENGINE_RECOVERY_KEY_EXPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/bytes.h"
#include "engine/recovery/rounds.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine::recovery {

/// The binary layout of an export file: version (1) || salt (16) || IV (16)
/// || rounds (4, big-endian) || ciphertext || HMAC-SHA-256 (32).
inline constexpr std::uint8_t kExportVersion = 1;
inline constexpr std::size_t kExportSaltSize = 16;
inline constexpr std::size_t kExportHeaderSize = 1 + kExportSaltSize + kAesBlockSize + 4;
inline constexpr std::size_t kExportMacSize = 32;
inline constexpr std::size_t kExportMinimumSize = kExportHeaderSize + kExportMacSize;

/// The random values of one written file.
struct ExportNonces {
  std::array<std::uint8_t, kExportSaltSize> salt{};
  std::array<std::uint8_t, kAesBlockSize> iv{};
};

/// Reads a key export file (its text) under `passphrase` (UTF-8 bytes, used
/// as they are) and returns the plaintext, a JSON array of sessions. The
/// structure and the round count are checked before any key derivation,
/// and the MAC before anything is decrypted. Throws Error(BadMessage) for a
/// damaged or truncated file, Error(TooManyRounds) when it asks for more
/// than `max_rounds` PBKDF2 rounds, Error(WrongPassphrase) when the MAC does
/// not verify (a wrong passphrase or altered contents). The result keeps at
/// least `spare` zeroed bytes of capacity after its end, for JSON parsers
/// that read ahead.
SecretBytes read_key_export(std::string_view text, ByteView passphrase,
                            std::uint32_t max_rounds = kDefaultMaxRounds,
                            std::size_t spare = 0);

/// Writes `plaintext` (the JSON array of sessions) as a key export file
/// under `passphrase` with `rounds` PBKDF2 rounds (at least 1, else
/// std::invalid_argument) and fresh random salt and IV.
std::string write_key_export(ByteView plaintext, ByteView passphrase,
                             std::uint32_t rounds);

/// The same with the salt and IV given (used as they are), for known-answer
/// tests.
std::string write_key_export(ByteView plaintext, ByteView passphrase,
                             std::uint32_t rounds, const ExportNonces& nonces);

}  // namespace kqs::engine::recovery

#endif
