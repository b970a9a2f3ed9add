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

// The outcome of one route: its output, or the refusal's message.
template <class Route>
std::string outcome(Route route, const std::string& text) {
  try {
    return route(text);
  } catch (const JsonError& e) {
    return std::string("refused: ") + e.what();
  }
}

// The output of canonical_json(text); the tree and the exact reader on
// their own must agree with it.
std::string canonical_everywhere(const std::string& text) {
  const std::string fast = outcome(canonical_json, text);
  EXPECT_EQ(outcome(detail::canonical_json_tree, text), fast) << text;
  EXPECT_EQ(outcome(detail::canonical_json_exact, text), fast) << text;
  return fast;
}

// The refusal of canonical_json(text), or "accepted"; every route must
// agree.
std::string refusal_of(const std::string& text) {
  const std::string result = canonical_everywhere(text);
  return result.rfind("refused: ", 0) == 0 ? result.substr(9) : "accepted";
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
      // Members in order around values that are not, in compact text and
      // with white space after a value.
      {R"({"a":[{"y":1,"x":2}],"b":{"c":{"e":1,"d":2}}})",
       R"({"a":[{"x":2,"y":1}],"b":{"c":{"d":2,"e":1}}})"},
      {R"({"a":{"b":1} ,"c":[ 1],"d":"e" })", R"({"a":{"b":1},"c":[1],"d":"e"})"},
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
    EXPECT_EQ(canonical_everywhere(c.in), c.out) << c.in;
    // Canonical text is its own canonical form.
    EXPECT_EQ(canonical_everywhere(c.out), c.out) << c.out;
  }
}

TEST(CanonicalJson, CopiesStringsWhole) {
  // Strings are copied in blocks of 16 (and 8) bytes: lengths around the
  // block sizes, as values, names and the whole text; and a byte that needs
  // an escape at every place around a block's edges.
  for (std::size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100}) {
    const std::string s(n, 'k');
    const std::string q = "\"" + s + "\"";
    EXPECT_EQ(canonical_everywhere(" " + q + " "), q) << n;
    EXPECT_EQ(canonical_everywhere("{" + q + " : " + q + ", \"~\":[" + q + "]}"),
              "{" + q + ":" + q + ",\"~\":[" + q + "]}")
        << n;
    for (std::size_t at = 0; at <= n; ++at) {
      for (const char* escape : {"\\n", "\\\"", "\\\\"}) {
        const std::string e = "\"" + s.substr(0, at) + escape + s.substr(at) + "\"";
        EXPECT_EQ(canonical_everywhere("[" + e + "]"), "[" + e + "]") << e;
      }
      const std::string slash = "\"" + s.substr(0, at) + "\\/" + s.substr(at) + "\"";
      EXPECT_EQ(canonical_everywhere("[" + slash + "]"),
                "[\"" + s.substr(0, at) + "/" + s.substr(at) + "\"]")
          << slash;
    }
  }
}

TEST(CanonicalJson, OrdersObjectsOfTheSameShape) {
  // Objects of one size are ordered by the members' first eight bytes when
  // they differ, and the order found is reused for the next object with
  // the same ones: it must not carry over to objects whose names differ,
  // whose first eight bytes are shared, or that repeat a name.
  struct Case { std::string in, out; };
  const Case cases[] = {
      {R"([{"b":1,"a":2},{"a":3,"b":4},{"b":5,"a":6},{"d":7,"c":8},{"b":9,"c":0}])",
       R"([{"a":2,"b":1},{"a":3,"b":4},{"a":6,"b":5},{"c":8,"d":7},{"b":9,"c":0}])"},
      {R"([{"abcdefghZ":1,"abcdefghA":2,"x":3},{"abcdefghZ":4,"abcdefgh":5,"x":6}])",
       R"([{"abcdefghA":2,"abcdefghZ":1,"x":3},{"abcdefgh":5,"abcdefghZ":4,"x":6}])"},
      {R"([{"user_id":1,"device_id":2,"keys":{"ed25519:A":3,"curve25519:A":4}},)"
       R"({"user_id":5,"device_id":6,"keys":{"ed25519:B":7,"curve25519:B":8}}])",
       R"([{"device_id":2,"keys":{"curve25519:A":4,"ed25519:A":3},"user_id":1},)"
       R"({"device_id":6,"keys":{"curve25519:B":8,"ed25519:B":7},"user_id":5}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_everywhere(c.in), c.out) << c.in;
  EXPECT_EQ(refusal_of(R"([{"b":1,"a":2},{"b":1,"b":2}])"), message(JsonRefusal::DuplicateName));
  EXPECT_EQ(refusal_of(R"([{"abcdefghij":1,"x":2,"abcdefghij":3}])"),
            message(JsonRefusal::DuplicateName));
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
  EXPECT_EQ(canonical_everywhere(in + "}"), out + "}");
}

TEST(CanonicalJson, ReadsAnObjectMemberByMember) {
  // With a \u escape (the exact reader), a \/ (the tree) and neither (the
  // text's own tokens).
  for (const char* e : {"\\u00e9", "\xc3\xa9\\/", "\xc3\xa9"}) {
    const CanonicalObject o = CanonicalObject::parse(
        std::string(R"({"b":[1, 2], ")") + e + R"(" : "x","a":{"d":1,"c":2}})");
    const std::string name = e[1] == 'u' ? "\xc3\xa9" : e[2] == '\\' ? "\xc3\xa9/" : e;
    EXPECT_EQ(o.text(), "{\"a\":{\"c\":2,\"d\":1},\"b\":[1,2],\"" + name + "\":\"x\"}");
    ASSERT_EQ(o.members().size(), 3u);
    EXPECT_EQ(o.members()[2].name, name);
    EXPECT_EQ(o.value(o.members()[0]), R"({"c":2,"d":1})");
    EXPECT_EQ(o.value(*o.find("b")), "[1,2]");
    EXPECT_EQ(o.value(o.members()[2]), "\"x\"");
    EXPECT_EQ(o.find("c"), nullptr);
  }
  // Compact text, members out of order around one that is in order.
  const CanonicalObject compact = CanonicalObject::parse(R"({"b":[1,2],"a":{"c":2,"d":1}})");
  EXPECT_EQ(compact.text(), R"({"a":{"c":2,"d":1},"b":[1,2]})");
  ASSERT_EQ(compact.members().size(), 2u);
  EXPECT_EQ(compact.value(compact.members()[0]), R"({"c":2,"d":1})");
  EXPECT_EQ(compact.value(compact.members()[1]), "[1,2]");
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
