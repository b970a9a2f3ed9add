// The attachment routines: AES-256-CTR file encryption with a fresh key and
// IV, and hash-checked decryption. Each makes exactly one working copy of
// the data: the cipher reads the argument vector and writes straight into
// the raw vector that is returned.

#include <cstdint>
#include <optional>

#include "binding/args.h"
#include "binding/engine_step.h"
#include "binding/frame.h"
#include "binding/key_texts.h"
#include "binding/results.h"
#include "engine/attachment/cipher.h"
#include "engine/attachment/encryption.h"
#include "engine/attachment/output_pages.h"
#include "engine/crypto/random.h"
#include "engine/encoding/base64.h"
#include "routines.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace attachment = kqs::engine::attachment;

namespace {

// Decodes one base64 argument. A text the decoder refuses becomes a routine error with the
// caller's own message, so the user learns which argument was bad. Only the encoding is checked
// here, not the number of decoded bytes.
engine::SecretBytes decode_or_fail(std::string_view text, engine::Base64Alphabet alphabet,
                                   const char* message) {
  std::optional<engine::SecretBytes> bytes = engine::base64_decode(text, alphabet);
  if (!bytes) throw RoutineError(message);
  return std::move(*bytes);
}

}  // namespace

SEXP kqs_attachment_encrypt(SEXP data) {
  return run_routine("kqs_attachment_encrypt", [&](Frame& frame) -> SEXP {
    const engine::ByteView plaintext = read_raw(data);
    // Key and IV are drawn before any R object is made, so a failing random source ends the call
    // with its fixed message and nothing allocated.
    const attachment::AttachmentKeys keys = engine_step(
        "attachment randomness unavailable",
        [] { return attachment::new_attachment_keys(engine::os_random_fill); });
    // The order of these names fixes the positions used by the adopt calls below: 0 is data, 3 is
    // sha256.
    NamedList result(frame, {"data", "key", "iv", "sha256"});
    std::uint8_t* out = nullptr;
    // Counter mode adds no padding, so the ciphertext is exactly as long as the plaintext, and an
    // empty input gives an empty vector.
    SEXP ciphertext = make_raw_for_filling(frame, plaintext.size(), &out);
    attachment::prefer_huge_pages(out, plaintext.size());
    const engine::Sha256Digest digest = engine_step("attachment counter exhausted", [&] {
      return attachment::encrypt_attachment(keys, plaintext, out);
    });
    result.adopt(0, ciphertext);
    // The key is written in the unpadded URL-safe alphabet and the other two texts are not;
    // kqs_attachment_decrypt reads each with the matching alphabet, so the two routines must
    // change together.
    result.adopt(1, make_secret_key_text(frame, keys.key.view(),
                                         engine::Base64Output::UrlUnpadded));
    result.adopt(2, make_key_text(frame, engine::ByteView(keys.iv)));
    result.adopt(3, make_key_text(frame, digest.view()));
    return result.finish();
  });
}

SEXP kqs_attachment_decrypt(SEXP data, SEXP key, SEXP iv, SEXP sha256) {
  return run_routine("kqs_attachment_decrypt", [&](Frame& frame) -> SEXP {
    // The arguments are read in a fixed order, which decides the error when several are bad: a
    // non-scalar key is reported before data of the wrong type.
    const std::string_view key_text = read_text(frame, key, "key");
    const std::string_view iv_text = read_text(frame, iv, "iv");
    const std::string_view hash_text = read_text(frame, sha256, "sha256");
    const engine::ByteView ciphertext = read_raw(data);
    const engine::SecretBytes key_bytes = decode_or_fail(
        key_text, engine::Base64Alphabet::UrlSafe, "invalid attachment key encoding");
    const engine::SecretBytes iv_bytes = decode_or_fail(
        iv_text, engine::Base64Alphabet::Standard, "invalid attachment IV encoding");
    const engine::SecretBytes hash = decode_or_fail(
        hash_text, engine::Base64Alphabet::Standard, "invalid attachment hash encoding");
    // Nothing is decrypted before the ciphertext is known to be the one
    // the hash describes.
    if (!attachment::attachment_hash_matches(ciphertext, hash.view())) {
      throw RoutineError("attachment integrity check failed");
    }
    // A key or IV text can decode well and still have the wrong length, which is refused here.
    // Building the cipher before the output vector means such a call allocates no result.
    auto cipher = engine_step("invalid attachment key or IV", [&] {
      return attachment::AttachmentCipher(key_bytes.view(), iv_bytes.view());
    });
    std::uint8_t* out = nullptr;
    SEXP plaintext = make_raw_for_filling(frame, ciphertext.size(), &out);
    attachment::prefer_huge_pages(out, ciphertext.size());
    // If this step fails, the partly filled vector is never returned; it is left to R's garbage
    // collector once the frame drops its protections.
    engine_step("attachment counter exhausted",
                [&] { cipher.apply(ciphertext.data(), out, ciphertext.size()); });
    return plaintext;
  });
}
