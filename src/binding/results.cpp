/*
 * Turns C++ values into R objects that stay protected under the call's frame. Sizes are checked
 * before any cast to R's length types, and the allocations run in bodies given to protect_new,
 * whose result the frame then holds. NamedList builds on this: it protects its list and names
 * vector first, then takes over each element from the top of the frame's protection, so elements
 * must be made and adopted one at a time.
 */
#include "binding/results.h"

#include <climits>
#include <cstring>

#include "binding/errors.h"
#include "engine/encoding/base64.h"

namespace kqs::binding {

namespace {

// R takes a string's length as an int: 2147483647 bytes pass, while 2147483648 would turn negative
// in the cast made by make_char. Callers must run this check first, outside the R call body, where
// a C++ exception may be thrown.
void check_text_length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw RoutineError("Could not fit usize into i32.");
}

void check_vector_length(std::size_t size) {
  if (size > static_cast<std::size_t>(R_XLEN_T_MAX)) {
    throw RoutineError("Could not fit usize into i32.");
  }
}

// The element for a name or a string, under the caller's protection scheme.
SEXP make_char(std::string_view utf8) {
  return Rf_mkCharLenCE(utf8.data(), static_cast<int>(utf8.size()), CE_UTF8);
}

}  // namespace

SEXP make_string(Frame& frame, std::string_view utf8) {
  check_text_length(utf8.size());
  return frame.protect_new([utf8]() -> SEXP {
    // Rf_ScalarString allocates and may trigger a collection, so the new element needs protection
    // until the scalar holds it.
    SEXP element = Rf_protect(make_char(utf8));
    SEXP scalar = Rf_ScalarString(element);
    Rf_unprotect(1);
    return scalar;
  });
}

SEXP make_raw_for_filling(Frame& frame, std::size_t size, std::uint8_t** data) {
  check_vector_length(size);
  // R does not clear a new raw vector, so the caller must write all `size` bytes. The pointer put
  // in `data` stays valid while the vector is protected.
  SEXP vector = frame.protect_new(
      [size]() -> SEXP { return Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)); });
  *data = RAW(vector);
  return vector;
}

SEXP make_raw(Frame& frame, engine::ByteView bytes) {
  std::uint8_t* data = nullptr;
  SEXP vector = make_raw_for_filling(frame, bytes.size(), &data);
  // An empty view may carry a null pointer, which memcpy does not accept even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return vector;
}

SEXP make_integer(Frame& frame, int value) {
  return frame.protect_new([value]() -> SEXP { return Rf_ScalarInteger(value); });
}

SEXP make_logical(Frame& frame, bool value) {
  return frame.protect_new([value]() -> SEXP { return Rf_ScalarLogical(value ? 1 : 0); });
}

SEXP make_double(Frame& frame, double value) {
  return frame.protect_new([value]() -> SEXP { return Rf_ScalarReal(value); });
}

SEXP make_index(Frame& frame, std::uint64_t value) {
  // For example, 2147483647 becomes an integer, 2147483648 a double, and 2^53 + 1 an internal
  // failure, because as a double it would round to 2^53 and name another index.
  if (value <= static_cast<std::uint64_t>(INT_MAX)) {
    return make_integer(frame, static_cast<int>(value));
  }
  if (value > kMaxExactDouble) KQS_INTERNAL_FAILURE("an index above 2^53 has no exact R number");
  return make_double(frame, static_cast<double>(value));
}

// Both vectors are protected before any element exists, so they lie beneath whatever is made later
// and adopt's release does not reach them.
NamedList::NamedList(Frame& frame, std::size_t size) : frame_(frame), size_(size) {
  check_vector_length(size);
  list_ = frame.protect_new(
      [size]() -> SEXP { return Rf_allocVector(VECSXP, static_cast<R_xlen_t>(size)); });
  names_ = frame.protect_new(
      [size]() -> SEXP { return Rf_allocVector(STRSXP, static_cast<R_xlen_t>(size)); });
}

NamedList::NamedList(Frame& frame, std::initializer_list<std::string_view> names)
    : NamedList(frame, names.size()) {
  std::size_t i = 0;
  for (std::string_view name : names) set_name(i++, name);
}

void NamedList::set_name(std::size_t index, std::string_view name) {
  check_index(index);
  check_text_length(name.size());
  SEXP names = names_;
  r_call([names, index, name]() -> SEXP {
    SET_STRING_ELT(names, static_cast<R_xlen_t>(index), make_char(name));
    return R_NilValue;
  });
}

// The index check comes first because SET_VECTOR_ELT runs outside r_call here, where an R error
// would jump across live C++ frames.
void NamedList::adopt(std::size_t index, SEXP value) {
  check_index(index);
  SET_VECTOR_ELT(list_, static_cast<R_xlen_t>(index), value);
  // Released only after the store, when the list keeps the value alive. If `value` were not the
  // latest protected object, this would drop the protection of another one.
  frame_.release_top(1);
}

// The list stays protected under the frame, so the result can itself be adopted into an outer
// NamedList, provided nothing was protected after it; the names vector lies above the list, so the
// value on top is not the list.
SEXP NamedList::finish() {
  SEXP list = list_, names = names_;
  r_call([list, names]() -> SEXP { return Rf_namesgets(list, names); });
  return list_;
}

void NamedList::check_index(std::size_t index) const {
  if (index >= size_) throw RoutineError("Index out of bounds.");
}

}  // namespace kqs::binding
