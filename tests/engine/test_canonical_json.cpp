// Canonical JSON: a table of inputs and the output the rules give them
// (member order by code point, string escapes, integer forms), a table of
// refusals with the reason each must give, and the nesting bound.
// Non-ASCII bytes are written as hex escapes, each literal ending after its
// escape so that no following character joins it.
#include <gtest/gtest.h>

#include <string>

#include "engine/matrix/canonical_json.h"
#include "engine/matrix/json_error.h"

using namespace kqs::engine::matrix;

namespace {

// The refusal of canonical_json(text), or "accepted"; the exact reader on
// its own must agree.
std::string refusal_of(const std::string& text) {
  std::string exact = "accepted";
  try {
    detail::canonical_json_exact(text);
  } catch (const JsonError& e) {
    exact = e.what();
  }
  try {
    canonical_json(text);
  } catch (const JsonError& e) {
    EXPECT_EQ(e.what(), exact) << text;
    return e.what();
  }
  EXPECT_EQ(exact, "accepted") << text;
  return "accepted";
}

std::string message(JsonRefusal refusal) { return json_refusal_message(refusal); }

std::string nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace

TEST(CanonicalJson, WritesTheCanonicalForm) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      // Layout and literals.
      {" {\n \"a\" : [ 1 , true , false , null ] ,\t\"b\":{ } , \"c\" : [ ] }\r\n",
       R"({"a":[1,true,false,null],"b":{},"c":[]})"},
      {"\"x\"", "\"x\""}, {" 42 ", "42"}, {"true", "true"}, {" null", "null"},
      // Member order: by code point, shorter prefix first, nested objects
      // sorted, arrays kept in order.
      {R"({"b":1,"a":2,"ab":3,"B":4})", R"({"B":4,"a":2,"ab":3,"b":1})"},
      {R"({"b":{"d":1,"c":[{"f":1,"e":2}]},"a":[3,2,1]})",
       R"({"a":[3,2,1],"b":{"c":[{"e":2,"f":1}],"d":1}})"},
      // Beyond ASCII: U+1F600 (escaped as a surrogate pair, and raw) sorts
      // after U+E000 and U+FFFD though its UTF-16 units are lower; U+00E9
      // before both.
      {"{\"\\ud83d\\ude00\":1,\"\\uE000\":2,\"\xc3\xa9\":3,\"z\":4,\"\xef\xbf\xbd\":5}",
       "{\"z\":4,\"\xc3\xa9\":3,\"\xee\x80\x80\":2,\"\xef\xbf\xbd\":5,\"\xf0\x9f\x98\x80\":1}"},
      {"{\"\xf0\x9f\x98\x80\":1,\"\xee\x80\x80\":2}",
       "{\"\xee\x80\x80\":2,\"\xf0\x9f\x98\x80\":1}"},
      // Names are ordered decoded: U+000A sorts before "A" although its
      // escape's backslash (0x5C) would not.
      {R"({"A":1,"\n":2,"\u0041B":3})", R"({"\n":2,"A":1,"AB":3})"},
      // String escapes: the short forms, lowercase \u00xx for the other
      // controls, everything else raw (/, U+007F, U+2028, non-ASCII).
      {R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\/\b\f\n\r\t"])"},
      {R"(["\u0000\u0001\u000B\u000e\u001F\u0020"])",
       R"(["\u0000\u0001\u000b\u000e\u001f "])"},
      {R"(["\u007f\u2028\u2029\u00E9\u00e9"])",
       "[\"\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xc3\xa9\"]"},
      {"[\"\xe2\x82\xac/\xf4\x8f\xbf\xbf\", \"\\uDBFF\\uDFFF\"]",
       "[\"\xe2\x82\xac/\xf4\x8f\xbf\xbf\",\"\xf4\x8f\xbf\xbf\"]"},
      {R"({"k\"ey\\":"v\u0022"})", R"({"k\"ey\\":"v\""})"},
      // Integers in every spelling of the same value, at the limits.
      {"[0,-0,-0.0,0e999999999999,0.000E-7]", "[0,0,0,0,0]"},
      {"[5E3,5e+3,7.0,100e-2,12.50e1,1E15,90071992547409910e-1]",
       "[5000,5000,7,1,125,1000000000000000,9007199254740991]"},
      {"[9007199254740991,-9007199254740991,9007199254740991.000,-900719925474099.1e1]",
       "[9007199254740991,-9007199254740991,9007199254740991,-9007199254740991]"},
      {"[0.0000000000000000000000000001e28, 1000000000000000000000e-21]", "[1,1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_json(c.in), c.out) << c.in;
    EXPECT_EQ(detail::canonical_json_exact(c.in), c.out) << c.in;
    // Canonical text is its own canonical form.
    EXPECT_EQ(canonical_json(c.out), c.out) << c.out;
  }
}

TEST(CanonicalJson, RefusesWhatHasNoCanonicalForm) {
  struct Case { std::string in; JsonRefusal why; };
  const Case cases[] = {
      // Not JSON.
      {"", JsonRefusal::NotJson}, {"  ", JsonRefusal::NotJson},
      {R"({"a":1,})", JsonRefusal::NotJson}, {"[1,]", JsonRefusal::NotJson},
      {"[1,,2]", JsonRefusal::NotJson}, {"{} x", JsonRefusal::NotJson},
      {"[1]]", JsonRefusal::NotJson}, {"1 2", JsonRefusal::NotJson},
      {"[1 2]", JsonRefusal::NotJson}, {R"({"a" 1})", JsonRefusal::NotJson},
      {"{1:2}", JsonRefusal::NotJson}, {"{'a':1}", JsonRefusal::NotJson},
      {"/* c */ 1", JsonRefusal::NotJson}, {"[1] // c", JsonRefusal::NotJson},
      {"[tru]", JsonRefusal::NotJson}, {"[nulll]", JsonRefusal::NotJson},
      {"True", JsonRefusal::NotJson}, {"[NaN]", JsonRefusal::NotJson},
      {"[Infinity]", JsonRefusal::NotJson}, {"[-Infinity]", JsonRefusal::NotJson},
      {"[01]", JsonRefusal::NotJson}, {"[1.]", JsonRefusal::NotJson},
      {"[.5]", JsonRefusal::NotJson}, {"[+1]", JsonRefusal::NotJson},
      {"[-]", JsonRefusal::NotJson}, {"[1e]", JsonRefusal::NotJson},
      {"[1e+]", JsonRefusal::NotJson}, {"[0x10]", JsonRefusal::NotJson},
      {R"(["\x"])", JsonRefusal::NotJson}, {R"(["\u12"])", JsonRefusal::NotJson},
      {R"(["\u12G4"])", JsonRefusal::NotJson}, {R"(["\U0041"])", JsonRefusal::NotJson},
      {"[\"a\tb\"]", JsonRefusal::NotJson}, {"[\"a\x01\"]", JsonRefusal::NotJson},
      {"[\"a", JsonRefusal::NotJson}, {"[[1]", JsonRefusal::NotJson},
      // A string value followed by a colon, which a parser skipping values
      // takes for a member name (found by the fuzzer).
      {R"({"d":"l":{"e":"d"}},"n":1})", JsonRefusal::NotJson},
      {R"(["a":{}])", JsonRefusal::NotJson}, {R"({"a":["b":1]})", JsonRefusal::NotJson},
      // Not UTF-8: a stray byte, an overlong form, an encoded surrogate,
      // beyond U+10FFFF, a truncated sequence, in a value and in a name.
      {"[\"\xff\"]", JsonRefusal::InvalidUtf8}, {"[\"\xc0\xaf\"]", JsonRefusal::InvalidUtf8},
      {"[\"\xed\xa0\x80\"]", JsonRefusal::InvalidUtf8},
      {"[\"\xf4\x90\x80\x80\"]", JsonRefusal::InvalidUtf8},
      {"[\"\xe2\x82\"]", JsonRefusal::InvalidUtf8}, {"{\"\x80\":1}", JsonRefusal::InvalidUtf8},
      // Escaped surrogates that are not a high-low pair.
      {R"(["\ud800"])", JsonRefusal::UnpairedSurrogate},
      {R"(["\udc00"])", JsonRefusal::UnpairedSurrogate},
      {R"(["\ud800\u0041"])", JsonRefusal::UnpairedSurrogate},
      {R"(["\ud800x"])", JsonRefusal::UnpairedSurrogate},
      {R"(["\ude00\ud83d"])", JsonRefusal::UnpairedSurrogate},
      {R"(["\ud83d\ud83d"])", JsonRefusal::UnpairedSurrogate},
      {R"({"\udfff":1})", JsonRefusal::UnpairedSurrogate},
      // Duplicate names, also when spelled differently, in sorted and
      // unsorted objects, nested.
      {R"({"a":1,"a":1})", JsonRefusal::DuplicateName},
      {R"({"a":1,"\u0061":2})", JsonRefusal::DuplicateName},
      {R"({"b":1,"a":1,"b":2})", JsonRefusal::DuplicateName},
      {R"([{"x":{"k":1,"j":2,"k":3}}])", JsonRefusal::DuplicateName},
      {"{\"\\u00e9\":1,\"\xc3\xa9\":2}", JsonRefusal::DuplicateName},
      // Numbers that are not integers, including ones that round to one as
      // doubles.
      {"[1.5]", JsonRefusal::NotInteger}, {"[-0.1]", JsonRefusal::NotInteger},
      {"[4503599627370495.5]", JsonRefusal::NotInteger},
      {"[1.0000000000000000001]", JsonRefusal::NotInteger},
      {"[1e-400]", JsonRefusal::NotInteger}, {"[125e-1]", JsonRefusal::NotInteger},
      {"[1.5e-99999999999999999999]", JsonRefusal::NotInteger},
      // Integers past the limits, in any spelling.
      {"[9007199254740992]", JsonRefusal::OutOfRange},
      {"[-9007199254740992]", JsonRefusal::OutOfRange},
      {"[18446744073709551616]", JsonRefusal::OutOfRange},
      {"[1e16]", JsonRefusal::OutOfRange}, {"[9.007199254740992e15]", JsonRefusal::OutOfRange},
      {"[1e99999999999999999999]", JsonRefusal::OutOfRange},
      {"[123456789012345678901234567890]", JsonRefusal::OutOfRange},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.in), message(c.why)) << c.in;
}

TEST(CanonicalJson, BoundsTheNestingDepth) {
  EXPECT_EQ(canonical_json(nested(kMaxJsonDepth, "[", "", "]")),
            nested(kMaxJsonDepth, "[", "", "]"));
  EXPECT_EQ(canonical_json(nested(kMaxJsonDepth, "{\"a\":", "1", "}")),
            nested(kMaxJsonDepth, "{\"a\":", "1", "}"));
  EXPECT_EQ(refusal_of(nested(kMaxJsonDepth + 1, "[", "", "]")),
            message(JsonRefusal::TooDeep));
  EXPECT_EQ(refusal_of(nested(kMaxJsonDepth, "[", "{}", "]")), message(JsonRefusal::TooDeep));
  // Far deeper than the bound and unbalanced: refused, not recursed into.
  EXPECT_EQ(refusal_of(std::string(1 << 20, '[')), message(JsonRefusal::TooDeep));
}

TEST(CanonicalJson, SortsLargeObjectsAndKeepsTheirValues) {
  // Many members in reverse order, each holding an unsorted object: every
  // level is moved into order, and each value stays with its name.
  std::string in = "{", out = "{";
  for (int i = 299; i >= 0; --i) {
    const std::string name = std::to_string(i);
    in += "\"" + name + "\":{\"y\":" + name + ",\"x\":[\"" + name + "\"]}";
    if (i != 0) in += ",";
  }
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(std::to_string(i));
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ",";
    out += "\"" + names[i] + "\":{\"x\":[\"" + names[i] + "\"],\"y\":" + names[i] + "}";
  }
  EXPECT_EQ(canonical_json(in + "}"), out + "}");
  EXPECT_EQ(detail::canonical_json_exact(in + "}"), out + "}");
}

TEST(CanonicalJson, ReadsAnObjectMemberByMember) {
  const CanonicalObject o =
      CanonicalObject::parse(R"({"b":[1, 2],"\u00e9":"x","a":{"d":1,"c":2}})");
  EXPECT_EQ(o.text(), "{\"a\":{\"c\":2,\"d\":1},\"b\":[1,2],\"\xc3\xa9\":\"x\"}");
  ASSERT_EQ(o.members().size(), 3u);
  EXPECT_EQ(o.members()[2].name, "\xc3\xa9");
  EXPECT_EQ(o.value(o.members()[0]), R"({"c":2,"d":1})");
  EXPECT_EQ(o.value(*o.find("b")), "[1,2]");
  EXPECT_EQ(o.find("c"), nullptr);
  for (const char* not_object : {"[1]", "\"x\"", "1", "null"}) {
    try {
      CanonicalObject::parse(not_object);
      ADD_FAILURE() << not_object;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.refusal(), JsonRefusal::NotObject) << not_object;
      EXPECT_EQ(e.code(), kqs::engine::ErrorCode::BadJson);
    }
  }
}
