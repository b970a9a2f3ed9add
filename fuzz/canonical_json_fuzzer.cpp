// Canonical JSON of arbitrary text: no crash, no read past the input, only
// JsonError as a refusal, and the same result from the fast paths and the
// exact reader. simdjson's DOM parser is the judge of what is
// JSON: text it parses is refused only for a rule of canonical JSON (a
// duplicate name, a number, a surrogate, the depth), never as "not JSON" or
// "not UTF-8", and text it refuses is never accepted (its number errors
// aside: it refuses exponents that canonical JSON reads exactly, `0e999`).
// What is accepted is its own canonical form, parses to the same values
// (member order aside), and reads back member by member; the signature
// helpers put a signature where they find it again.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/matrix/canonical_json.h"
#include "engine/matrix/json_error.h"
#include "engine/matrix/signed_json.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;
namespace dom = simdjson::dom;

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Same value: numbers compared as doubles, which holds every integer
// canonical JSON can write.
bool same(dom::element a, dom::element b) {
  const auto ta = a.type(), tb = b.type();
  const auto numeric = [](dom::element_type t) {
    return t == dom::element_type::INT64 || t == dom::element_type::UINT64 ||
           t == dom::element_type::DOUBLE;
  };
  if (numeric(ta) && numeric(tb)) return double(a.get_double()) == double(b.get_double());
  if (ta != tb) return false;
  switch (ta) {
    case dom::element_type::STRING:
      return std::string_view(a.get_string()) == std::string_view(b.get_string());
    case dom::element_type::BOOL:
      return bool(a.get_bool()) == bool(b.get_bool());
    case dom::element_type::NULL_VALUE:
      return true;
    case dom::element_type::ARRAY: {
      dom::array xa = a.get_array(), xb = b.get_array();
      if (xa.size() != xb.size()) return false;
      auto ib = xb.begin();
      for (dom::element e : xa) {
        if (!same(e, *ib)) return false;
        ++ib;
      }
      return true;
    }
    case dom::element_type::OBJECT: {
      dom::object oa = a.get_object(), ob = b.get_object();
      if (oa.size() != ob.size()) return false;
      for (dom::key_value_pair field : oa) {
        dom::element other;
        if (ob.at_key(field.key).get(other) || !same(field.value, other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

void check_object(std::string_view text, const std::string& canonical) {
  const CanonicalObject object = CanonicalObject::parse(text);
  require(object.text() == canonical);
  CanonicalObjectBuilder rebuilt;
  for (const auto& member : object.members()) rebuilt.add(member.name, object.value(member));
  require(std::move(rebuilt).finish() == canonical);
  Ed25519Signature signature;
  signature.bytes.fill(7);
  try {
    const std::string signed_once = with_signature(object, "@u:x", "D", signature);
    const CanonicalObject back = CanonicalObject::parse(signed_once);
    require(find_signature(back, "@u:x", "D").has_value());
    require(signed_text(back) == signed_text(object));
  } catch (const JsonError& e) {
    require(e.refusal() == JsonRefusal::BadSignatures);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static dom::parser parser;
  dom::element parsed;
  const simdjson::error_code judged = parser.parse(text.data(), text.size()).get(parsed);

  // The fast paths (the text's own tokens, the DOM tree) and the exact
  // reader give the same text or the same refusal.
  std::string canonical, tree, exact;
  int refusal = -1, tree_refusal = -1, exact_refusal = -1;
  try {
    exact = detail::canonical_json_exact(text);
  } catch (const JsonError& e) {
    exact_refusal = static_cast<int>(e.refusal());
  }
  try {
    tree = detail::canonical_json_tree(text);
  } catch (const JsonError& e) {
    tree_refusal = static_cast<int>(e.refusal());
  }
  try {
    canonical = canonical_json(text);
  } catch (const JsonError& e) {
    refusal = static_cast<int>(e.refusal());
  }
  require(refusal == exact_refusal && canonical == exact);
  require(tree_refusal == exact_refusal && tree == exact);
  if (refusal >= 0) {
    if (judged == simdjson::SUCCESS) {
      require(refusal != static_cast<int>(JsonRefusal::NotJson) &&
              refusal != static_cast<int>(JsonRefusal::InvalidUtf8));
    }
    return 0;
  }
  require(judged == simdjson::SUCCESS || judged == simdjson::NUMBER_ERROR);
  require(canonical_json(canonical) == canonical);
  static dom::parser second;
  dom::element reparsed;
  require(second.parse(canonical).get(reparsed) == simdjson::SUCCESS);
  if (judged == simdjson::SUCCESS) require(same(parsed, reparsed));
  if (!canonical.empty() && canonical.front() == '{') check_object(text, canonical);
  return 0;
}
