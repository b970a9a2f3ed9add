// R values as JSON. The walk writes plain JSON text, which the engine's
// canonical writer then sorts, checks (UTF-8, duplicate names) and writes
// canonically: one set of JSON rules, kept in the engine.
//
// Values follow jsonlite's `auto_unbox = TRUE` mapping: NULL is null, a
// named list an object, an unnamed list an array, a length-one atomic
// vector a scalar and any other atomic vector (or one marked with I()) an
// array. Where jsonlite would pick one of several readings or write a
// value that is not canonical, the value is refused instead.

#include "client/json_value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "binding/errors.h"
#include "binding/unwind.h"
#include "engine/matrix/canonical_json.h"
#include "engine/matrix/json_error.h"
#include "engine/matrix/json_scalars.h"

namespace kqs::client {

namespace {

namespace matrix = kqs::engine::matrix;
using binding::RoutineError;

[[noreturn]] void refuse(const char* message) { throw RoutineError(message); }

[[noreturn]] void refuse(matrix::JsonRefusal refusal) {
  throw RoutineError(matrix::json_refusal_message(refusal));
}

// The single class of `x`, "" when it has none; several classes count as
// an unknown one.
std::string_view class_of(SEXP x) {
  SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
  if (klass == R_NilValue) return {};
  if (Rf_xlength(klass) != 1) return "?";
  return R_CHAR(STRING_ELT(klass, 0));
}

bool is_text_form(SEXP x) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1) return false;
  const std::string_view klass = class_of(x);
  return klass.empty() || klass == "json";
}

// The UTF-8 text of a string element; translation may allocate, so it runs
// under R's unwind protection. Bytes-encoded strings are not text.
std::string_view utf8_of(SEXP s) {
  const cetype_t encoding = Rf_getCharCE(s);
  if (encoding == CE_BYTES) {
    refuse("the R value holds a string in 'bytes' encoding, which is not text");
  }
  if (encoding == CE_UTF8) return R_CHAR(s);
  const char* text = nullptr;
  binding::r_call([s, &text]() -> SEXP {
    text = Rf_translateCharUTF8(s);
    return R_NilValue;
  });
  return text;
}

// A single string made secret with kq_secret(): class c("kq_secret",
// "character"), no names.
bool is_secret_text(SEXP x) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1) return false;
  SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
  return klass != R_NilValue && Rf_xlength(klass) == 2 &&
         std::strcmp(R_CHAR(STRING_ELT(klass, 0)), "kq_secret") == 0 &&
         std::strcmp(R_CHAR(STRING_ELT(klass, 1)), "character") == 0 &&
         Rf_getAttrib(x, R_NamesSymbol) == R_NilValue;
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void value(SEXP x, int depth) {
    if (depth > matrix::kMaxJsonDepth) refuse(matrix::JsonRefusal::TooDeep);
    if (x == R_NilValue) {
      out_.append("null");
      return;
    }
    if (is_secret_text(x)) {
      element(x, 0);  // a secret's text, written where the caller puts it
      return;
    }
    const std::string_view klass = class_of(x);
    if (klass == "json") {
      if (!is_text_form(x) || STRING_ELT(x, 0) == NA_STRING) {
        refuse("the R value holds a json-classed value that is not a single string");
      }
      out_.append(utf8_of(STRING_ELT(x, 0)));
      return;
    }
    const bool as_is = klass == "AsIs";
    if (!klass.empty() && !as_is) {
      refuse("the R value holds a factor, data frame or other classed object: "
             "convert it to a list or a plain vector first");
    }
    if (Rf_getAttrib(x, R_DimSymbol) != R_NilValue) {
      refuse("the R value holds a matrix or array");
    }
    if (TYPEOF(x) == VECSXP) {
      list(x, depth);
    } else if (TYPEOF(x) == RAWSXP) {
      refuse("the R value holds a raw vector: write bytes as base64 text");
    } else if (Rf_isVectorAtomic(x) && TYPEOF(x) != CPLXSXP) {
      atomic(x, as_is, depth);
    } else {
      refuse("the R value holds a value of a type with no JSON form");
    }
  }

 private:
  void list(SEXP x, int depth) {
    const R_xlen_t n = Rf_xlength(x);
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    const bool object = names != R_NilValue;
    out_.push_back(object ? '{' : '[');
    for (R_xlen_t i = 0; i < n; ++i) {
      if (i != 0) out_.push_back(',');
      if (object) {
        SEXP name = STRING_ELT(names, i);
        if (name == NA_STRING || R_CHAR(name)[0] == '\0') {
          refuse("the R value holds a list whose names are missing or empty");
        }
        matrix::append_json_string(out_, utf8_of(name));
        out_.push_back(':');
      }
      value(VECTOR_ELT(x, i), depth + 1);
    }
    out_.push_back(object ? '}' : ']');
  }

  void atomic(SEXP x, bool as_is, int depth) {
    if (Rf_getAttrib(x, R_NamesSymbol) != R_NilValue) {
      refuse("the R value holds a named vector: use a named list for an object");
    }
    const R_xlen_t n = Rf_xlength(x);
    const bool array = as_is || n != 1;
    if (array && depth + 1 > matrix::kMaxJsonDepth) refuse(matrix::JsonRefusal::TooDeep);
    if (array) out_.push_back('[');
    for (R_xlen_t i = 0; i < n; ++i) {
      if (i != 0) out_.push_back(',');
      element(x, i);
    }
    if (array) out_.push_back(']');
  }

  void element(SEXP x, R_xlen_t i) {
    switch (TYPEOF(x)) {
      case LGLSXP: {
        const int v = LOGICAL_ELT(x, i);
        if (v == NA_LOGICAL) refuse_na();
        out_.append(v ? "true" : "false");
        break;
      }
      case INTSXP: {
        const int v = INTEGER_ELT(x, i);
        if (v == NA_INTEGER) refuse_na();
        matrix::append_integer(out_, v);
        break;
      }
      case REALSXP:
        number(REAL_ELT(x, i));
        break;
      case STRSXP: {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) refuse_na();
        matrix::append_json_string(out_, utf8_of(s));
        break;
      }
      default:
        refuse("the R value holds a value of a type with no JSON form");
    }
  }

  // Whole doubles are written as integers (jsonlite would write 1e+05 or
  // round to four digits); the range is the canonical one.
  void number(double v) {
    if (ISNA(v)) refuse_na();
    if (!std::isfinite(v)) {
      refuse("the R value holds NaN or an infinite number, which have no JSON form");
    }
    if (std::trunc(v) != v) refuse(matrix::JsonRefusal::NotInteger);
    if (std::fabs(v) > 9007199254740991.0) refuse(matrix::JsonRefusal::OutOfRange);
    matrix::append_integer(out_, static_cast<std::int64_t>(v));
  }

  [[noreturn]] static void refuse_na() {
    refuse("the R value holds NA, which has no JSON form");
  }

  std::string& out_;
};

}  // namespace

std::string canonical_json_of(binding::Frame& frame, SEXP x) {
  (void)frame;
  std::string text;
  std::string_view input;
  if (is_text_form(x)) {
    SEXP s = STRING_ELT(x, 0);
    if (s == NA_STRING) refuse("the R value holds NA, which has no JSON form");
    input = utf8_of(s);
  } else {
    Writer(text).value(x, 0);
    input = text;
  }
  try {
    return matrix::canonical_json(input);
  } catch (const matrix::JsonError& e) {
    throw RoutineError(e.what());
  }
}

}  // namespace kqs::client
