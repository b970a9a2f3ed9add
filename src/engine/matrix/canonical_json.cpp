#include "engine/matrix/canonical_json.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/matrix/canonical_tokens.h"
#include "engine/matrix/canonical_tree.h"
#include "engine/matrix/json_scalars.h"

namespace kqs::engine::matrix {

namespace od = simdjson::ondemand;

namespace {

// Which readers may write: all (the fastest that can decide), the tree and
// then the exact reader, or the exact reader alone (the last two for
// tests that hold every path to the same results).
enum class Route { Any, Tree, Exact };

// Texts up to this size are read with parsers and buffers that the thread
// keeps, so that a stream of small objects does not allocate and fault in
// the parsers' indexes each time; larger texts get their own, so that no
// thread keeps megabytes.
constexpr std::size_t kKeptParserLimit = 256 * 1024;

void check(simdjson::error_code error) {
  switch (error) {
    case simdjson::SUCCESS:
      return;
    case simdjson::UTF8_ERROR:
      refuse_json(JsonRefusal::InvalidUtf8);
    case simdjson::DEPTH_ERROR:
      refuse_json(JsonRefusal::TooDeep);
    case simdjson::CAPACITY:
      refuse_json(JsonRefusal::TooLarge);
    case simdjson::MEMALLOC:
      throw std::bad_alloc();
    default:
      refuse_json(JsonRefusal::NotJson);
  }
}

template <class T>
T checked(simdjson::simdjson_result<T>&& result) {
  T out{};
  check(std::move(result).get(out));
  return out;
}

// One member of an object being written: its decoded name and where
// `"name":value` and the value start and end in the output.
struct Span {
  std::string_view name;
  std::size_t begin, value_begin, end;
};

// A parser and the buffers of one reading: the padded copy of the text and
// the writer's working memory.
struct Workspace {
  simdjson::dom::parser tree_parser;
  std::vector<MemberRef> tree_members;
  TokenScratch tokens;
  od::parser parser;
  std::unique_ptr<char[]> text;
  std::size_t capacity = 0;  // bytes of text the buffer holds before its padding
  std::vector<Span> spans;   // members of every object open, innermost last
  std::string names;         // decoded names that had escapes
  std::string scratch;       // an object's members while they are put in order
};

// The text copied into a buffer with the padding simdjson reads past the
// end, and the workspace to read it with: for texts up to kKeptParserLimit
// the one the thread keeps (unless a reading is already using it), so that
// a stream of objects neither allocates nor faults in fresh pages for each.
class Reading {
 public:
  // `out` is cleared if the text is refused here, before any is written.
  Reading(std::string_view text, std::string& out)
      : kept_(text.size() <= kKeptParserLimit && !kept_in_use_) {
    if (text.size() >= simdjson::SIMDJSON_MAXSIZE_BYTES) {
      out.clear();
      refuse_json(JsonRefusal::TooLarge);
    }
    if (kept_) {
      kept_in_use_ = true;
    } else {
      own_ = std::make_unique<Workspace>();
    }
    Workspace& w = workspace();
    if (w.capacity < text.size() || !w.text) {
      const std::size_t capacity = kept_ ? std::max<std::size_t>(text.size(), 4096) : text.size();
      w.text.reset(new char[capacity + simdjson::SIMDJSON_PADDING]);
      w.capacity = capacity;
    }
    std::memcpy(w.text.get(), text.data(), text.size());
    std::memset(w.text.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    w.spans.clear();
    w.names.clear();
    size_ = text.size();
  }
  ~Reading() {
    if (kept_) kept_in_use_ = false;
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  Workspace& workspace() { return kept_ ? kept_workspace_ : *own_; }
  od::document iterate() {
    Workspace& w = workspace();
    const simdjson::padded_string_view view(w.text.get(), size_,
                                            w.capacity + simdjson::SIMDJSON_PADDING);
    return checked(w.parser.iterate(view));
  }
  const char* begin() { return workspace().text.get(); }
  const char* end() { return begin() + size_; }
  std::size_t size() const noexcept { return size_; }

 private:
  static thread_local Workspace kept_workspace_;
  static thread_local bool kept_in_use_;
  bool kept_;
  std::unique_ptr<Workspace> own_;  // only for a text the kept workspace cannot take
  std::size_t size_ = 0;
};

thread_local Workspace Reading::kept_workspace_;
thread_local bool Reading::kept_in_use_ = false;

int compare_names(std::string_view a, std::string_view b) noexcept {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Writes canonical text as it walks the document. Members are written in
// document order; an object whose names did not come sorted has its
// members moved into order when it closes (each level moves its own text
// once, so the work is bounded by the text size times the depth).
class Writer {
 public:
  Writer(std::string& out, Reading& input)
      : out_(out),
        input_(input),
        spans_(input.workspace().spans),
        names_(input.workspace().names),
        scratch_(input.workspace().scratch) {
    out_.reserve(input.size() + 16);
  }

  // Writes the document; for an object, `top` (if given) receives its
  // members.
  void document(od::document& doc, std::vector<CanonicalObject::Member>* top) {
    top_ = top;
    const od::json_type type = checked(doc.type());
    if (type == od::json_type::object || type == od::json_type::array) {
      od::value v = checked(doc.get_value());
      value(v, 0);
      // Past the last token, and only then, the location is out of bounds.
      if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        refuse_json(JsonRefusal::NotJson);
    } else {
      const std::string_view token = checked(doc.raw_json_token());
      // The token runs to the next one, so a second value shows as a token
      // that ends before the text does.
      if (token.data() + token.size() != input_.end()) refuse_json(JsonRefusal::NotJson);
      scalar(type, token);
    }
    if (top_ != nullptr && type != od::json_type::object)
      refuse_json(JsonRefusal::NotObject);
  }

 private:
  void value(od::value& v, int depth) {
    const od::json_type type = checked(v.type());
    if (type == od::json_type::object) {
      if (depth == kMaxJsonDepth) refuse_json(JsonRefusal::TooDeep);
      object(checked(v.get_object()), depth + 1);
    } else if (type == od::json_type::array) {
      if (depth == kMaxJsonDepth) refuse_json(JsonRefusal::TooDeep);
      array(checked(v.get_array()), depth + 1);
    } else if (type == od::json_type::string) {
      // Taken through the parser so that it steps past the string: a string
      // left for it to skip, followed by a colon, would be skipped as a
      // member name and the text after it read as the next value.
      write_string(checked(v.get_raw_json_string()).raw(), input_.end());
    } else {
      // Numbers and literals are single tokens, which the parser skips
      // exactly; their text is read here.
      scalar(type, v.raw_json_token());
    }
  }

  void write_string(const char* raw, const char* end) {
    out_.push_back('"');
    CanonicalStringSink sink{out_};
    decode_json_string(raw, end, sink);
    out_.push_back('"');
  }

  void scalar(od::json_type type, std::string_view token) {
    switch (type) {
      case od::json_type::string:
        write_string(token.data() + 1, token.data() + token.size());
        return;
      case od::json_type::number:
        append_integer(out_, read_json_integer(token));
        return;
      case od::json_type::boolean:
      case od::json_type::null:
        out_.append(read_json_literal(token));
        return;
      default:
        refuse_json(JsonRefusal::NotJson);
    }
  }

  void array(od::array a, int depth) {
    out_.push_back('[');
    bool first = true;
    for (auto element : a) {
      od::value v = checked(std::move(element));
      if (!first) out_.push_back(',');
      first = false;
      value(v, depth);
    }
    out_.push_back(']');
  }

  void object(od::object o, int depth) {
    out_.push_back('{');
    const std::size_t base = spans_.size();
    bool sorted = true;
    for (auto member : o) {
      od::field field = checked(std::move(member));
      if (spans_.size() > base) out_.push_back(',');
      const std::size_t begin = out_.size();
      const std::string_view name = member_name(field.key().raw());
      out_.push_back(':');
      const std::size_t value_begin = out_.size();
      value(field.value(), depth);
      if (spans_.size() > base) {
        const int c = compare_names(spans_.back().name, name);
        if (c == 0) refuse_json(JsonRefusal::DuplicateName);
        if (c > 0) sorted = false;
      }
      spans_.push_back({name, begin, value_begin, out_.size()});
    }
    if (!sorted) sort_members(base);
    if (depth == 1 && top_ != nullptr) keep_top(base);
    spans_.resize(base);
    out_.push_back('}');
  }

  // Writes the quoted name that starts at `raw` (past its quote) and
  // returns it decoded. Names without escapes are their own decoded form.
  std::string_view member_name(const char* raw) {
    const char* end = input_.end();
    const std::size_t run = detail::plain_run(raw, end);
    if (raw + run < end && raw[run] == '"') {
      out_.push_back('"');
      out_.append(raw, run);
      out_.push_back('"');
      return std::string_view(raw, run);
    }
    // Decoded names are never longer than their text, so once names_ holds
    // the text's size it never grows again and the views into it stay
    // valid (the reserve below runs before the first name goes in).
    if (names_.capacity() < input_.size()) names_.reserve(input_.size());
    const std::size_t start = names_.size();
    DecodedStringSink sink{names_};
    decode_json_string(raw, end, sink);
    const std::string_view name(names_.data() + start, names_.size() - start);
    append_json_string(out_, name);
    return name;
  }

  // Moves the members from spans_[base] on into name order, refusing equal
  // names, and updates their places.
  void sort_members(std::size_t base) {
    const auto first = spans_.begin() + static_cast<std::ptrdiff_t>(base);
    const std::size_t region = first->begin;
    scratch_.assign(out_, region, spans_.back().end - region);
    std::sort(first, spans_.end(), [](const Span& a, const Span& b) {
      return compare_names(a.name, b.name) < 0;
    });
    std::size_t at = region;
    for (auto it = first; it != spans_.end(); ++it) {
      if (it != first) {
        if (compare_names((it - 1)->name, it->name) == 0)
          refuse_json(JsonRefusal::DuplicateName);
        out_[at++] = ',';
      }
      const std::size_t size = it->end - it->begin;
      std::memcpy(&out_[at], scratch_.data() + (it->begin - region), size);
      it->value_begin = at + (it->value_begin - it->begin);
      it->begin = at;
      it->end = at + size;
      at += size;
    }
  }

  void keep_top(std::size_t base) {
    top_->clear();
    top_->reserve(spans_.size() - base);
    for (std::size_t i = base; i < spans_.size(); ++i) {
      top_->push_back({std::string(spans_[i].name), spans_[i].value_begin, spans_[i].end});
    }
  }

  std::string& out_;
  Reading& input_;
  std::vector<CanonicalObject::Member>* top_ = nullptr;
  std::vector<Span>& spans_;
  std::string& names_;
  std::string& scratch_;
};

// The fast paths, for texts without \u escapes (whose surrogates the exact
// reader checks itself): text without backslashes as its tokens stand
// (canonical_tokens.h), else, or when that path cannot decide, the DOM
// parser's tree. False when the exact reader must decide, for a refusal or
// a number neither keeps exactly. The output is written straight into
// `out`, which only grows: a string kept across calls holds the last
// output's length already, so that making room costs nothing but the
// slack.
bool write_fast(Reading& input, std::string& out, std::vector<CanonicalObject::Member>* top,
                Route route) {
  const std::string_view text(input.begin(), input.size());
  const std::size_t backslash = text.find('\\');
  if (backslash != std::string_view::npos &&
      text.find("\\u", backslash) != std::string_view::npos)
    return false;
  Workspace& w = input.workspace();
  // Room for each writer as it comes: growing the string fills every byte
  // it adds, and the tree's slack is many times the tokens'.
  const std::size_t token_capacity = input.size() + kTokenWriterSlack;
  if (out.size() < token_capacity) out.resize(token_capacity);
  std::size_t length = 0;
  bool written = route == Route::Any && backslash == std::string_view::npos &&
                 write_canonical_tokens(w.tree_parser, input.begin(), input.size(), &out[0],
                                        out.size(), length, w.tokens, top);
  if (!written) {
    simdjson::dom::element root;
    if (w.tree_parser.parse(input.begin(), input.size(), false).get(root)) return false;
    const std::size_t tree_capacity = input.size() + 2 * kTreeWriterSlack;
    if (out.size() < tree_capacity) out.resize(tree_capacity);
    written = write_canonical_tree(w.tree_parser.doc, backslash != std::string_view::npos,
                                   &out[0], out.size(), length, w.tree_members,
                                   w.tokens.order_cache, top);
  }
  if (!written) return false;
  out.resize(length);
  return true;
}

void write_canonical(std::string_view text, std::string& out,
                     std::vector<CanonicalObject::Member>* top, Route route) {
  Reading input(text, out);
  if (route != Route::Exact && write_fast(input, out, top, route)) return;
  out.clear();
  od::document doc = input.iterate();
  Writer(out, input).document(doc, top);
}

}  // namespace

std::string canonical_json(std::string_view text) {
  std::string out;
  write_canonical(text, out, nullptr, Route::Any);
  return out;
}

void canonical_json_into(std::string_view text, std::string& out) {
  write_canonical(text, out, nullptr, Route::Any);
}

std::string detail::canonical_json_tree(std::string_view text) {
  std::string out;
  write_canonical(text, out, nullptr, Route::Tree);
  return out;
}

std::string detail::canonical_json_exact(std::string_view text) {
  std::string out;
  write_canonical(text, out, nullptr, Route::Exact);
  return out;
}

CanonicalObject CanonicalObject::parse(std::string_view text) {
  CanonicalObject object;
  write_canonical(text, object.text_, &object.members_, Route::Any);
  return object;
}

const CanonicalObject::Member* CanonicalObject::find(std::string_view name) const noexcept {
  const auto it = std::lower_bound(
      members_.begin(), members_.end(), name,
      [](const Member& m, std::string_view n) { return compare_names(m.name, n) < 0; });
  if (it == members_.end() || it->name != name) return nullptr;
  return &*it;
}

void CanonicalObjectBuilder::add(std::string_view name, std::string_view canonical_value) {
  if (!empty_) text_.push_back(',');
  empty_ = false;
  append_json_string(text_, name);
  text_.push_back(':');
  text_.append(canonical_value);
}

std::string CanonicalObjectBuilder::finish() && {
  text_.push_back('}');
  return std::move(text_);
}

bool member_name_less(std::string_view a, std::string_view b) noexcept {
  return compare_names(a, b) < 0;
}

std::string decode_canonical_string(std::string_view canonical) {
  if (canonical.size() < 2 || canonical.front() != '"') refuse_json(JsonRefusal::NotJson);
  std::string out;
  DecodedStringSink sink{out};
  const char* end = canonical.data() + canonical.size();
  if (decode_json_string(canonical.data() + 1, end, sink) != end)
    refuse_json(JsonRefusal::NotJson);
  return out;
}

}  // namespace kqs::engine::matrix
