#include "pickle/json_reader.h"

#include <cstring>
#include <limits>
#include <utility>

#include "pickle/byte_digits.h"
#include "pickle/envelope.h"

namespace kqs::pickle::json {

namespace {

// Records written by the library nest at most eight levels deep.
constexpr int kMaxDepth = 32;

// Records up to this size are read by a parser kept for the thread: every
// session and group session record, and accounts with up to about a
// thousand one-time keys.
constexpr std::size_t kSharedParserLimit = 256 * 1024;

bool key_is(const simdjson::ondemand::raw_json_string& key, std::string_view name) {
  return !name.empty() && key.unsafe_is_equal(name);
}

// Validates the key of a member the record does not define: unescaping it
// checks its escapes. Each key is unescaped at most once.
void skip_member(simdjson::ondemand::field& field, int depth) {
  check(field.unescaped_key());
  skip_value(field.value(), depth + 1);
}

}  // namespace

std::uint64_t read_u64(value& v) { return check(v.get_uint64()); }

std::uint32_t read_u32(value& v) {
  const std::uint64_t n = read_u64(v);
  if (n > std::numeric_limits<std::uint32_t>::max()) unreadable();
  return static_cast<std::uint32_t>(n);
}

bool read_bool(value& v) { return check(v.get_bool()); }

bool read_null(value& v) { return check(v.is_null()); }

void read_bytes(value& v, std::uint8_t* out, std::size_t size) {
  // Byte strings are most of a record, so they are parsed straight from the
  // text rather than element by element: '[', then integers 0 to 255 in
  // JSON's grammar (no sign, fraction, exponent or leading zero) separated
  // by commas, then ']', white space allowed between tokens. The value is
  // left unconsumed, and the iterator skips it by its structure.
  const char* p = v.raw_json_token().data();
  const auto skip_space = [&p] {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  };
  if (*p++ != '[') unreadable();
  skip_space();
  std::size_t i = 0;
  if (*p != ']') {
    for (;;) {
      // The digits of one byte, read with the same work whatever they are
      // (the text after them is at least the closing bracket and the
      // record's padding, so the four characters it looks at are readable).
      const ByteNumber number = parse_byte(p);
      if (!number.valid || i == size) unreadable();
      out[i++] = static_cast<std::uint8_t>(number.value);
      p += number.length;
      // Records as written have a comma right after each number.
      if (*p == ',') {
        ++p;
        skip_space();
        continue;
      }
      skip_space();
      if (*p == ']') break;
      if (*p++ != ',') unreadable();
      skip_space();
    }
  }
  if (i != size) unreadable();
}

void skip_value(value& v, int depth) {
  if (depth > kMaxDepth) unreadable();
  switch (check(v.type())) {
    case simdjson::ondemand::json_type::array:
      for (auto element : check(v.get_array())) {
        value item = check(std::move(element));
        skip_value(item, depth + 1);
      }
      break;
    case simdjson::ondemand::json_type::object:
      for (auto member : check(v.get_object())) {
        simdjson::ondemand::field field = check(std::move(member));
        skip_member(field, depth);
      }
      break;
    case simdjson::ondemand::json_type::number:
      check(v.get_number());
      break;
    case simdjson::ondemand::json_type::string:
      check(v.get_string());
      break;
    case simdjson::ondemand::json_type::boolean:
      check(v.get_bool());
      break;
    case simdjson::ondemand::json_type::null:
      if (!read_null(v)) unreadable();
      break;
  }
}

void read_members(value& v, std::initializer_list<Member*> members) {
  object fields = check(v.get_object());
  read_members(fields, members);
}

void read_members(object& fields, std::initializer_list<Member*> members) {
  for (auto member : fields) {
    simdjson::ondemand::field field = check(std::move(member));
    const auto key = field.key();
    Member* match = nullptr;
    for (Member* m : members) {
      if (key_is(key, m->name) || key_is(key, m->alias)) {
        match = m;
        break;
      }
    }
    if (match == nullptr) {
      skip_member(field, 0);
      continue;
    }
    if (match->seen) unreadable();
    match->seen = true;
    match->read(field.value());
  }
  for (Member* m : members) {
    if (m->required && !m->seen) unreadable();
  }
}

void read_one_of(value& v, std::initializer_list<std::string_view> names,
                 const std::function<void(std::size_t, value&)>& read_form) {
  bool seen = false;
  for (auto member : check(v.get_object())) {
    simdjson::ondemand::field field = check(std::move(member));
    if (seen) unreadable();
    seen = true;
    const auto key = field.key();
    std::size_t index = 0;
    for (std::string_view name : names) {
      if (key_is(key, name)) break;
      ++index;
    }
    if (index == names.size()) unreadable();
    read_form(index, field.value());
  }
  if (!seen) unreadable();
}

void read_id_map(value& v, const std::function<void(std::uint64_t, value&)>& read_entry) {
  for (auto member : check(v.get_object())) {
    simdjson::ondemand::field field = check(std::move(member));
    // The raw name ends at its closing quote; a name with anything but
    // digits (an escape, a sign) is not a decimal identifier.
    const char* p = field.key().raw();
    std::uint64_t id = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
      if (id > (std::numeric_limits<std::uint64_t>::max() - d) / 10) unreadable();
      id = id * 10 + d;
    }
    if (digits == 0 || *p != '"') unreadable();
    read_entry(id, field.value());
  }
}

std::string_view find_text_member(object& fields, std::string_view name) {
  std::string_view found;
  bool seen = false;
  for (auto member : fields) {
    simdjson::ondemand::field field = check(std::move(member));
    if (!key_is(field.key(), name)) continue;  // left unread: validated on the next pass
    if (seen) unreadable();
    seen = true;
    // The raw text of a string without escapes is its value: no unescaping,
    // so the next pass over the object unescapes each key at most once.
    std::string_view raw = field.value().raw_json_token();
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"' ||
        raw.find('\\') != std::string_view::npos) {
      unreadable();
    }
    found = raw.substr(1, raw.size() - 2);
  }
  if (!seen) unreadable();
  check(fields.reset());
  return found;
}

namespace {

// The parser's structural index holds the position of every comma, bracket
// and number of the record: how many digits each secret byte was written
// with. simdjson never wipes it, so once a record is read the index is
// overwritten by indexing a document of as many commas, each a structural
// character: every entry the record produced is replaced.
void scrub_structural_index(simdjson::ondemand::parser& parser, std::size_t size) {
  // Commas for records up to kSharedParserLimit, made once per thread.
  thread_local simdjson::padded_string shared_commas;
  simdjson::padded_string own_commas;
  simdjson::padded_string& commas =
      size <= kSharedParserLimit ? shared_commas : own_commas;
  if (commas.size() < size) {
    simdjson::padded_string made(size <= kSharedParserLimit ? kSharedParserLimit : size);
    // Out of memory the buffer is null but still reports its size: keep none.
    if (made.data() == nullptr) return;
    std::memset(made.data(), ',', made.size());
    commas = std::move(made);
  }
  simdjson::ondemand::document ignored;
  // A padded_string has SIMDJSON_PADDING bytes beyond its size.
  const simdjson::padded_string_view view(commas.data(), size,
                                          commas.size() + simdjson::SIMDJSON_PADDING);
  (void)parser.iterate(view).get(ignored);
}

// Runs the scrub when the record's reading ends, whichever way it ends.
class StructuralIndexScrub {
 public:
  StructuralIndexScrub(simdjson::ondemand::parser& parser, std::size_t size)
      : parser_(parser), size_(size) {}
  ~StructuralIndexScrub() { scrub_structural_index(parser_, size_); }
  StructuralIndexScrub(const StructuralIndexScrub&) = delete;
  StructuralIndexScrub& operator=(const StructuralIndexScrub&) = delete;

 private:
  simdjson::ondemand::parser& parser_;
  std::size_t size_;
};

// The parser that reads records up to kSharedParserLimit, one per thread and
// kept: its buffers are not allocated, faulted in and freed again for every
// session or group session record. Larger records (accounts with thousands
// of keys) get a parser of their own, so that no thread keeps megabytes.
class ParserLease {
 public:
  explicit ParserLease(std::size_t size)
      : shared_(size <= kSharedParserLimit && !shared_in_use_) {
    if (shared_) shared_in_use_ = true;
  }
  ~ParserLease() {
    if (shared_) shared_in_use_ = false;
  }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;

  simdjson::ondemand::parser& parser() { return shared_ ? shared_parser_ : own_; }

  static void release_shared() {
    if (!shared_in_use_) shared_parser_ = simdjson::ondemand::parser();
  }

 private:
  static thread_local simdjson::ondemand::parser shared_parser_;
  static thread_local bool shared_in_use_;
  bool shared_;
  simdjson::ondemand::parser own_;
};

thread_local simdjson::ondemand::parser ParserLease::shared_parser_;
thread_local bool ParserLease::shared_in_use_ = false;

}  // namespace

void release_thread_parser() { ParserLease::release_shared(); }

bool read_record(const engine::SecretBytes& record,
                 const std::function<void(value&)>& read_top) {
  if (record.capacity() < record.size() + kRecordPadding) return false;
  ParserLease lease(record.size());
  simdjson::ondemand::parser& parser = lease.parser();
  const StructuralIndexScrub scrub(parser, record.size());
  simdjson::padded_string_view input(record.data(), record.size(), record.capacity());
  simdjson::ondemand::document document;
  if (parser.iterate(input).get(document)) return false;
  try {
    value top = check(document.get_value());
    read_top(top);
    // Past the last token, and only then, the location is out of bounds: any
    // other character after the object makes the record unreadable.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
  } catch (const Unreadable&) {
    return false;
  }
}

}  // namespace kqs::pickle::json
