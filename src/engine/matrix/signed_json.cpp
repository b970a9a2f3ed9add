/*
 * Adds and checks Ed25519 signatures inside canonical JSON objects. Signing parses the text,
 * derives the bytes to sign from it, and rebuilds the object with the new signature in place;
 * checking looks the signature up, then derives the bytes the same way. Both take those bytes from
 * signed_text, so a change there stops existing signatures from verifying. Objects are not edited
 * in place: each change yields a new string, and no state is kept between calls.
 */
#include "engine/matrix/signed_json.h"

#include "engine/encoding/base64.h"
#include "engine/encoding/utf8.h"

namespace kqs::engine::matrix {

namespace {

constexpr std::string_view kSignatures = "signatures";
constexpr std::string_view kUnsigned = "unsigned";

// "ed25519:<key_id>", once entity and key id are known to be UTF-8.
std::string signing_key_id(std::string_view entity, std::string_view key_id) {
  // The entity is not part of the result but is checked here too, so that adding and looking up a
  // signature refuse the same names.
  if (!is_valid_utf8(entity) || !is_valid_utf8(key_id)) refuse_json(JsonRefusal::InvalidUtf8);
  std::string out = "ed25519:";
  out.append(key_id);
  return out;
}

// `object` with the member `name` set to `canonical_value` (replaced when
// there, inserted in order when not); the other members unchanged.
std::string with_member(const CanonicalObject& object, std::string_view name,
                        std::string_view canonical_value) {
  CanonicalObjectBuilder out;
  bool placed = false;
  for (const auto& member : object.members()) {
    // The first member not less than `name` is either `name` itself or the one it must precede.
    // With members a and c, setting b writes a, b, c; setting c writes a and the new c, and the
    // `continue` drops the old one.
    if (!placed && !member_name_less(member.name, name)) {
      out.add(name, canonical_value);
      placed = true;
      if (member.name == name) continue;
    }
    out.add(member.name, object.value(member));
  }
  // Still unplaced when every member sorts before `name`, or when the object is empty, as for a
  // first signature.
  if (!placed) out.add(name, canonical_value);
  return std::move(out).finish();
}

// The object at `member` of `object`; an empty object when there is no such
// member, BadSignatures when it is not an object.
CanonicalObject object_member(const CanonicalObject& object, std::string_view name) {
  const CanonicalObject::Member* member = object.find(name);
  // A missing level reads as an empty object, which lets with_signature create it.
  const std::string_view text = member != nullptr ? object.value(*member) : "{}";
  if (text.front() != '{') refuse_json(JsonRefusal::BadSignatures);
  return CanonicalObject::parse(text);
}

// Like object_member, but none when the member is missing or not an object.
std::optional<CanonicalObject> object_member_if(const CanonicalObject& object,
                                                std::string_view name) {
  const CanonicalObject::Member* member = object.find(name);
  if (member == nullptr || object.value(*member).front() != '{') return std::nullopt;
  return CanonicalObject::parse(object.value(*member));
}

}  // namespace

std::string signed_text(const CanonicalObject& object) {
  CanonicalObjectBuilder out;
  for (const auto& member : object.members()) {
    // Only top-level names are skipped. A nested member called `unsigned` is copied within its
    // parent's value and stays covered by the signature.
    if (member.name == kSignatures || member.name == kUnsigned) continue;
    out.add(member.name, object.value(member));
  }
  return std::move(out).finish();
}

std::string with_signature(const CanonicalObject& object, std::string_view entity,
                           std::string_view key_id, const Ed25519Signature& signature) {
  const std::string id = signing_key_id(entity, key_id);
  const CanonicalObject signatures = object_member(object, kSignatures);
  const CanonicalObject by_entity = object_member(signatures, entity);
  // The base64 alphabet has no character that JSON escapes, so plain quotes make a valid string.
  std::string value = "\"";
  value.append(base64_encode(signature.view(), Base64Output::Unpadded));
  value.push_back('"');
  // Rebuilt from the innermost level outwards, as each level's text is a value in the next: the
  // key's entry, then the entity's object, then `signatures`, then the whole object.
  const std::string entity_text = with_member(by_entity, id, value);
  const std::string signatures_text = with_member(signatures, entity, entity_text);
  return with_member(object, kSignatures, signatures_text);
}

std::optional<std::string> find_signature(const CanonicalObject& object,
                                          std::string_view entity, std::string_view key_id) {
  const std::string id = signing_key_id(entity, key_id);
  const auto signatures = object_member_if(object, kSignatures);
  if (!signatures) return std::nullopt;
  const auto by_entity = object_member_if(*signatures, entity);
  if (!by_entity) return std::nullopt;
  const CanonicalObject::Member* member = by_entity->find(id);
  if (member == nullptr || by_entity->value(*member).front() != '"') return std::nullopt;
  return decode_canonical_string(by_entity->value(*member));
}

std::string sign_json(std::string_view text, std::string_view entity, std::string_view key_id,
                      const Ed25519KeyPair& key) {
  const CanonicalObject object = CanonicalObject::parse(text);
  signing_key_id(entity, key_id);  // refuses names that are not UTF-8 before signing
  // Adding the signature leaves these bytes unchanged, since they exclude `signatures`.
  const std::string bytes = signed_text(object);
  return with_signature(object, entity, key_id, key.sign(ByteView(std::string_view(bytes))));
}

bool verify_json(std::string_view text, std::string_view entity, std::string_view key_id,
                 const Ed25519PublicKey& key) {
  const CanonicalObject object = CanonicalObject::parse(text);
  const auto encoded = find_signature(object, entity, key_id);
  if (!encoded) return false;
  const auto decoded = base64_decode(*encoded, Base64Alphabet::Standard);
  // The length must be checked first: the signature below is built from a bare pointer that
  // carries no size.
  if (!decoded || decoded->size() != kEd25519SignatureSize) return false;
  const std::string bytes = signed_text(object);
  return ed25519_verify(key, ByteView(std::string_view(bytes)), Ed25519Signature(decoded->data()));
}

}  // namespace kqs::engine::matrix
