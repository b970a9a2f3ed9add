#ifndef KQS_BINDING_RESULTS_H
#define KQS_BINDING_RESULTS_H

#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "binding/frame.h"
#include "engine/bytes.h"

namespace kqs::binding {

/// A character scalar from UTF-8 bytes, marked as UTF-8.
SEXP make_string(Frame& frame, std::string_view utf8);
/// A raw vector holding a copy of `bytes`.
SEXP make_raw(Frame& frame, engine::ByteView bytes);
/// A raw vector of `size` bytes for the caller to fill in place.
SEXP make_raw_for_filling(Frame& frame, std::size_t size, std::uint8_t** data);
SEXP make_integer(Frame& frame, int value);
SEXP make_logical(Frame& frame, bool value);
/// A double scalar, for counts that an R integer cannot hold.
SEXP make_double(Frame& frame, double value);

/// The largest whole number a double holds exactly: 2^53.
inline constexpr std::uint64_t kMaxExactDouble = std::uint64_t{1} << 53;

/// An index or counter: an R integer up to 2^31 - 1 (where an integer would
/// turn negative or NA), a double above that. The caller keeps `value` at
/// most kMaxExactDouble, so the double holds it exactly.
SEXP make_index(Frame& frame, std::uint64_t value);

/// A named list whose elements are built in order and stored with `adopt`,
/// which also drops the element's own protection (the list holds it now);
/// `finish` attaches the names once they are all set.
class NamedList {
 public:
  NamedList(Frame& frame, std::initializer_list<std::string_view> names);
  /// A list of `size` elements whose names are set one by one.
  NamedList(Frame& frame, std::size_t size);

  void set_name(std::size_t index, std::string_view name);
  /// Stores `value`, the most recently protected object of the frame.
  void adopt(std::size_t index, SEXP value);
  /// Attaches the names and returns the list.
  SEXP finish();

 private:
  void check_index(std::size_t index) const;

  Frame& frame_;
  SEXP list_;
  SEXP names_;
  std::size_t size_;
};

}  // namespace kqs::binding

#endif
