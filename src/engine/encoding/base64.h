#ifndef KQS_ENGINE_ENCODING_BASE64_H
#define KQS_ENGINE_ENCODING_BASE64_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::engine {

/// How bytes are written as base64 text.
enum class Base64Output {
  Unpadded,     // standard alphabet, no "=": keys, ids, signatures, pickles
  Padded,       // standard alphabet, "=" to a multiple of 4: Olm message bodies
  UrlUnpadded,  // URL-safe alphabet ("-", "_"), no "=": attachment keys
};

enum class Base64Alphabet { Standard, UrlSafe };

std::size_t base64_encoded_length(std::size_t bytes, Base64Output output) noexcept;

/// Encodes public bytes with a table (fast, not constant time).
std::string base64_encode(ByteView bytes, Base64Output output);

/// Encodes secret bytes in constant time into a buffer that is wiped when
/// released.
SecretBytes base64_encode_secret(ByteView bytes, Base64Output output);

/// Decodes text in `alphabet` whose trailing "=" padding is optional: none,
/// or up to the number a padded encoding would carry, and nowhere else.
/// Characters outside the alphabet and non-zero unused bits in the last
/// character are refused. Decoding runs in constant time per character.
std::optional<SecretBytes> base64_decode(std::string_view text, Base64Alphabet alphabet);

/// Decodes unpadded standard base64 only: any "=" is refused. Constant time.
std::optional<SecretBytes> base64_decode_strict(std::string_view text);

/// The same rules as base64_decode, by table lookup: several times faster,
/// not constant time. Only for texts that are public anyway (ciphertexts,
/// pickle texts, message bodies), where the bulk of the work is.
std::optional<SecretBytes> base64_decode_public(std::string_view text, Base64Alphabet alphabet,
                                                std::size_t spare = 0);

/// base64_decode_public into `buffer`, whose storage is reused from call to
/// call: for public bytes decoded over and over (a batch of messages). The
/// bytes are a view into `buffer`, valid until it is next used.
std::optional<ByteView> base64_decode_public_into(std::string_view text, Base64Alphabet alphabet,
                                                 std::vector<std::uint8_t>& buffer);

/// The table decoder for a text that must give exactly `size` bytes, written
/// to `out` (fixed-size keys, tags, signatures: no buffer is allocated).
/// False when the text breaks the rules above or gives another length; `out`
/// may then hold part of the bytes.
bool base64_decode_public_exact(std::string_view text, Base64Alphabet alphabet,
                                std::uint8_t* out, std::size_t size);

}  // namespace kqs::engine

#endif
