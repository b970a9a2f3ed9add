#include "pickle/json_writer.h"

#include <algorithm>
#include <cstring>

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
  // Each byte as 1 to 3 digits and a comma, formed arithmetically (the same
  // work for every value), 16 bytes at a time, into a chunk on the stack that
  // goes into the buffer in one piece. Byte strings are most of a record, so
  // this is most of writing one. The chunk and the formed texts hold key
  // text: they are wiped afterwards.
  // One scratch area, wiped in one call.
  struct Scratch {
    char chunk[256];
    std::uint32_t chars[16];
    std::uint8_t length[16];
    std::uint8_t last_block[16];
  } scratch;
  char* const chunk = scratch.chunk;
  std::size_t used = 0;
  chunk[used++] = '[';
  for (std::size_t start = 0; start < value.size(); start += 16) {
    const std::size_t n = std::min<std::size_t>(16, value.size() - start);
    const std::uint8_t* block = value.data() + start;
    if (n < 16) {
      std::memset(scratch.last_block, 0, sizeof scratch.last_block);
      std::memcpy(scratch.last_block, block, n);
      block = scratch.last_block;
    }
    format_16_bytes(block, scratch.chars, scratch.length);
    if (used > sizeof scratch.chunk - 4 * 16) {
      out_.append(chunk, used);
      used = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      put_byte_text(chunk + used, scratch.chars[i]);
      used += scratch.length[i];
    }
  }
  // The last comma, if any, becomes the closing bracket.
  if (!value.empty()) --used;
  chunk[used++] = ']';
  out_.append(chunk, used);
  engine::wipe(&scratch, sizeof scratch);
  return *this;
}

JsonWriter& JsonWriter::public_bytes(engine::ByteView value) {
  before_value();
  static const auto table = [] {
    struct Table {
      std::uint32_t chars[256];  // as format_byte gives them
      std::uint8_t length[256];
    } made{};
    for (int b = 0; b < 256; ++b) {
      const ByteText text = format_byte(static_cast<std::uint8_t>(b));
      made.chars[b] = text.chars;
      made.length[b] = static_cast<std::uint8_t>(text.length);
    }
    return made;
  }();
  char chunk[256];
  std::size_t used = 0;
  chunk[used++] = '[';
  for (const std::uint8_t b : value) {
    if (used > sizeof chunk - 4) {
      out_.append(chunk, used);
      used = 0;
    }
    put_byte_text(chunk + used, table.chars[b]);
    used += table.length[b];
  }
  if (!value.empty()) --used;
  chunk[used++] = ']';
  out_.append(chunk, used);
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
