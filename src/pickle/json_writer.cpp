#include "pickle/json_writer.h"

#include <cstdio>
#include <cstring>

#include "engine/secret/wipe.h"

namespace kqs::pickle {

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  out_.push_back('"');
  out_.append(name.data(), name.size());
  out_.push_back('"');
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::uint64_t id) {
  before_value();
  out_.push_back('"');
  write_decimal(id);
  out_.push_back('"');
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::text(std::string_view fixed) {
  before_value();
  out_.push_back('"');
  out_.append(fixed.data(), fixed.size());
  out_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  before_value();
  write_decimal(value);
  return *this;
}

JsonWriter& JsonWriter::json(engine::ByteView value) {
  before_value();
  out_.append(value.data(), value.size());
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null", 4);
  return *this;
}

JsonWriter& JsonWriter::bytes(engine::ByteView value) {
  before_value();
  // Each byte as 1 to 3 digits and a comma, copied four bytes at a time from
  // a table into a chunk on the stack that goes into the buffer in one piece.
  // Byte strings are most of a record, so this is most of writing one. The
  // chunk holds key text: it is wiped afterwards.
  static const auto table = [] {
    struct Table {
      char text[256][4];
      std::uint8_t length[256];  // with the comma
    } made{};
    for (int b = 0; b < 256; ++b) {
      const int digits = std::snprintf(made.text[b], sizeof made.text[b], "%d", b);
      made.text[b][digits] = ',';
      made.length[b] = static_cast<std::uint8_t>(digits + 1);
    }
    return made;
  }();
  char chunk[256];
  std::size_t used = 0;
  chunk[used++] = '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (used > sizeof chunk - 4) {
      out_.append(chunk, used);
      used = 0;
    }
    std::memcpy(chunk + used, table.text[value[i]], 4);
    used += table.length[value[i]];
  }
  // The last comma, if any, becomes the closing bracket.
  if (!value.empty()) --used;
  chunk[used++] = ']';
  out_.append(chunk, used);
  engine::wipe(chunk, sizeof chunk);
  return *this;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) {
    first_.back() = false;
  } else {
    out_.push_back(',');
  }
}

void JsonWriter::write_decimal(std::uint64_t value) {
  char text[20];
  int n = 0;
  do {
    text[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out_.push_back(text[--n]);
}

}  // namespace kqs::pickle
