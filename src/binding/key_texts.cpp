/*
 * Encodes key bytes as base64 and copies the text into an R string through make_string, with the
 * secret variant keeping its intermediate text in a SecretBytes buffer.
 */
#include "binding/key_texts.h"

#include <string_view>

#include "binding/results.h"
#include "engine/secret/secret_bytes.h"

namespace kqs::binding {

SEXP make_key_text(Frame& frame, engine::ByteView bytes) {
  return make_string(frame, engine::base64_encode(bytes, engine::Base64Output::Unpadded));
}

SEXP make_secret_key_text(Frame& frame, engine::ByteView bytes,
                          engine::Base64Output form) {
  const engine::SecretBytes text = engine::base64_encode_secret(bytes, form);
  // The buffer is viewed as chars in place, since a std::string here would leave a second copy of
  // the secret in ordinary memory. An exception from make_string still destroys the buffer on its
  // way out.
  return make_string(
      frame, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace kqs::binding
