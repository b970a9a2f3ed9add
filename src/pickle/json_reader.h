#ifndef KQS_PICKLE_JSON_READER_H
#define KQS_PICKLE_JSON_READER_H

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "engine/secret/secret_bytes.h"

namespace kqs::pickle::json {

// Record reading over simdjson's On-Demand API: values are read straight from
// the decrypted record buffer, so no document of secret values is built.
// Member names are compared as written (records never escape them); a name
// with escapes is one the record does not define.

using simdjson::ondemand::array;
using simdjson::ondemand::object;
using simdjson::ondemand::value;

/// Thrown inside a reader when the record breaks a rule; read_record turns it
/// into "unreadable".
struct Unreadable {};
[[noreturn]] inline void unreadable() { throw Unreadable{}; }

template <class T>
T check(simdjson::simdjson_result<T>&& result) {
  T out;
  if (std::move(result).get(out)) unreadable();
  return out;
}

std::uint64_t read_u64(value& v);
std::uint32_t read_u32(value& v);
bool read_bool(value& v);
/// True (and consumed) when the value is null.
bool read_null(value& v);
/// A byte string: an array of exactly `size` integers 0 to 255.
void read_bytes(value& v, std::uint8_t* out, std::size_t size);
/// Walks a value the record does not define, so that it must still be
/// well-formed JSON; nesting deeper than the bound makes it unreadable.
void skip_value(value& v, int depth = 0);

/// One member of an object with a fixed set of names.
struct Member {
  std::string_view name;
  bool required;
  std::function<void(value&)> read;
  std::string_view alias = {};  // a second name that means the same member
  bool seen = false;
};

/// Reads an object member by member in document order: defined members go to
/// their reader (twice is unreadable), others are validated and skipped, and
/// required members must all be present.
void read_members(value& v, std::initializer_list<Member*> members);
void read_members(object& fields, std::initializer_list<Member*> members);

/// Reads an object that must hold exactly one member, whose name selects the
/// form: `read_form` gets the index of the name in `names`.
void read_one_of(value& v, std::initializer_list<std::string_view> names,
                 const std::function<void(std::size_t, value&)>& read_form);

/// Reads an object keyed by decimal identifiers; `read_entry` gets each id
/// and value in document order.
void read_id_map(value& v, const std::function<void(std::uint64_t, value&)>& read_entry);

/// Reads the member named `name` as text and rewinds the object, so that it
/// can be read again by `read_members`. Used for a tag member that may stand
/// anywhere. Unreadable when absent, repeated, or not a string without escapes.
std::string_view find_text_member(object& fields, std::string_view name);

/// Parses `record` (which must have kRecordPadding spare bytes) as one JSON
/// object and hands it to `read_top`; white space may surround it, nothing
/// else may follow. False when anything is unreadable.
bool read_record(const engine::SecretBytes& record, const std::function<void(value&)>& read_top);

/// Frees the buffers of the parser that this thread keeps for small records
/// (their index of the last record was overwritten when it was read). For
/// tests that look at freed memory, and for threads that are done reading.
void release_thread_parser();

}  // namespace kqs::pickle::json

#endif
