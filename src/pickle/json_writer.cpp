#include "pickle/json_writer.h"

#include "engine/secret/wipe.h"
#include "pickle/byte_digits.h"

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
  // Each byte as 1 to 3 digits and a comma, formed arithmetically (the same
  // work for every value) into a chunk on the stack that goes into the
  // buffer in one piece. Byte strings are most of a record, so this is most
  // of writing one. The chunk holds key text: it is wiped afterwards.
  char chunk[256];
  std::size_t used = 0;
  chunk[used++] = '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (used > sizeof chunk - 4) {
      out_.append(chunk, used);
      used = 0;
    }
    const ByteText text = format_byte(value[i]);
    chunk[used] = static_cast<char>(text.chars);
    chunk[used + 1] = static_cast<char>(text.chars >> 8);
    chunk[used + 2] = static_cast<char>(text.chars >> 16);
    chunk[used + 3] = static_cast<char>(text.chars >> 24);
    used += text.length;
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
