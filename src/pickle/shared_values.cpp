/*
 * Writes and reads the values that several records share: an Ed25519 secret, as an object whose
 * one member name tells its form, and the fixed version object.
 */
#include "pickle/shared_values.h"

#include <optional>

namespace kqs::pickle {

using engine::ByteView;
using engine::Ed25519KeyPair;

void write_ed25519_secret(JsonWriter& out, const Ed25519KeyPair& key) {
  out.begin_object();
  if (key.form() == Ed25519KeyPair::Form::Normal) {
    out.key("Normal").bytes(key.seed().view());
  } else {
    out.key("Expanded").bytes(key.expanded().view());
  }
  out.end_object();
}

Ed25519KeyPair read_ed25519_secret(json::value& v) {
  std::optional<Ed25519KeyPair> key;
  json::read_one_of(v, {"Normal", "Expanded"}, [&](std::size_t form, json::value& bytes) {
    // Form 0 is "Normal", the first name listed above, which holds a seed; the other form holds
    // the expanded key.
    if (form == 0) {
      engine::Ed25519Seed seed;
      json::read_bytes(bytes, seed.data(), seed.size());
      key = Ed25519KeyPair::from_seed(seed);
    } else {
      engine::Ed25519ExpandedKey expanded;
      json::read_bytes(bytes, expanded.data(), expanded.size());
      key = Ed25519KeyPair::from_expanded(expanded);
    }
  });
  // Both branches above set the key, so this relies on read_one_of either running the callback or
  // not returning.
  return std::move(*key);
}

void write_version(JsonWriter& out) { out.begin_object().key("version").text("V1").end_object(); }

void read_version(json::value& v) {
  json::Member version{"version", true, [](json::value& text) {
                         if (json::check(text.get_string()) != "V1") json::unreadable();
                       }};
  json::read_members(v, {&version});
}

}  // namespace kqs::pickle
