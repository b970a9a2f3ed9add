/*
 * Adds and strips the header and footer lines around the base64 of a key export. Reading scans
 * line by line, notes where the body starts and decodes the whole body in one go once the footer
 * is found. Writing encodes fixed-size chunks, one per line.
 */
#include "engine/recovery/export_armour.h"

#include <algorithm>
#include <optional>

#include "engine/encoding/base64.h"
#include "engine/error.h"

namespace kqs::engine::recovery {

namespace {

// A multiple of 3, so a full line needs no padding: 72 / 3 * 4 = 96 characters. Otherwise "="
// would appear in the middle of the body.
constexpr std::size_t kBytesPerLine = 72;

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The line starting at `start` without its line ending and without
// surrounding blanks, and where the next line starts.
std::string_view line_at(std::string_view text, std::size_t start, std::size_t& next) {
  std::size_t end = text.find('\n', start);
  next = end == std::string_view::npos ? text.size() : end + 1;
  if (end == std::string_view::npos) end = text.size();
  std::size_t first = start, last = end;
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

Bytes unwrap_export(std::string_view text) {
  std::size_t position = 0, next = 0, body_start = std::string_view::npos;
  while (position < text.size()) {
    const std::string_view line = line_at(text, position, next);
    // Until the header is seen, other lines are skipped, a footer included.
    if (body_start == std::string_view::npos) {
      if (line == kExportHeader) body_start = next;
    } else if (line == kExportFooter) {
      std::string base64;
      // The footer line starts at position, so this is the body's length with its whitespace, an
      // upper bound for the base64.
      base64.reserve(position - body_start);
      for (std::size_t i = body_start; i < position; ++i) {
        if (!is_space(text[i])) base64.push_back(text[i]);
      }
      std::optional<SecretBytes> blob =
          base64_decode_public(base64, Base64Alphabet::Standard);
      if (!blob) fail(ErrorCode::BadMessage);
      return Bytes(blob->data(), blob->data() + blob->size());
    }
    position = next;
  }
  fail(ErrorCode::BadMessage);
}

std::string wrap_export(ByteView blob) {
  std::string text;
  // The 8 covers rounding, padding and the remaining line ends. For 100 bytes, 133 + 1 + 8 = 142
  // is reserved beside the two marker lines, and 136 characters plus 4 line ends are used.
  text.reserve(kExportHeader.size() + kExportFooter.size() + blob.size() * 4 / 3 +
               blob.size() / kBytesPerLine + 8);
  text.append(kExportHeader).push_back('\n');
  for (std::size_t offset = 0; offset < blob.size(); offset += kBytesPerLine) {
    const std::size_t n = std::min(kBytesPerLine, blob.size() - offset);
    text.append(base64_encode(blob.subview(offset, n), Base64Output::Padded))
        .push_back('\n');
  }
  text.append(kExportFooter).push_back('\n');
  return text;
}

}  // namespace kqs::engine::recovery
