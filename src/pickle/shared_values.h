#ifndef KQS_PICKLE_SHARED_VALUES_H
#define KQS_PICKLE_SHARED_VALUES_H

#include "engine/crypto/ed25519.h"
#include "pickle/json_reader.h"
#include "pickle/json_writer.h"

namespace kqs::pickle {

/// An Ed25519 key pair by its secret part: {"Normal":[32 bytes]} or
/// {"Expanded":[64 bytes]}, the latter written back exactly as read.
void write_ed25519_secret(JsonWriter& out, const engine::Ed25519KeyPair& key);
engine::Ed25519KeyPair read_ed25519_secret(json::value& v);

/// A session's configuration, always {"version":"V1"}.
void write_version(JsonWriter& out);
void read_version(json::value& v);

/// A 32-byte byte string into a fixed-size key type.
template <class Key>
Key read_key(json::value& v) {
  Key key;
  json::read_bytes(v, key.data(), key.size());
  return key;
}

}  // namespace kqs::pickle

#endif
