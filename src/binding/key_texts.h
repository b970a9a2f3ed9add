#ifndef KQS_BINDING_KEY_TEXTS_H
#define KQS_BINDING_KEY_TEXTS_H

#include <Rinternals.h>

#include "binding/frame.h"
#include "engine/bytes.h"
#include "engine/encoding/base64.h"

namespace kqs::binding {

/// Public key material (public keys, signatures, MACs, digests, IVs) as a
/// character scalar of unpadded standard base64.
SEXP make_key_text(Frame& frame, engine::ByteView bytes);

/// Secret key material (session keys, attachment keys) as a character
/// scalar of base64 in `form`; the text lives in a wiped buffer until R has
/// its copy.
SEXP make_secret_key_text(Frame& frame, engine::ByteView bytes,
                          engine::Base64Output form);

}  // namespace kqs::binding

#endif
