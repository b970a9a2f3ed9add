#ifndef KQS_PICKLE_ENVELOPE_H
#define KQS_PICKLE_ENVELOPE_H

#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/cipher_keys.h"
#include "engine/secret/secret_array.h"
#include "engine/secret/secret_bytes.h"
#include "pickle/pickle_key.h"

namespace kqs::pickle {

/// The keys that encrypt and authenticate a pickle, derived from the pickle
/// key alone: HKDF-SHA-256 (one zero byte of salt, info "Pickle") to 80
/// bytes.
using PickleCipherKeys = engine::CipherKeys;

PickleCipherKeys derive_pickle_cipher_keys(const PickleKey& key);

/// Encrypts a record (AES-256-CBC, PKCS#7), appends the first 8 bytes of
/// HMAC-SHA-256 over the ciphertext and writes it all as unpadded base64.
/// The IV comes from the key, so the same record and key give the same text.
std::string encode_pickle_envelope(engine::SecretBytes record, const PickleKey& key);

/// The record bytes of a pickle text, or nothing when the text is not
/// base64, too short, fails the tag check (made in constant time before
/// anything is decrypted) or has bad padding: every failure looks the same.
/// The bytes are followed by at least kRecordPadding readable spare bytes, as
/// the JSON reader needs.
std::optional<engine::SecretBytes> decode_pickle_envelope(std::string_view text,
                                                          const PickleKey& key);

inline constexpr std::size_t kRecordPadding = 64;

}  // namespace kqs::pickle

#endif
