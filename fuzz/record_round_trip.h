// Shared by the record reader fuzz targets: reads arbitrary bytes as a
// record, and when they read, checks that the record written back reads
// again and is written back to the very same text.
#ifndef KQS_FUZZ_RECORD_ROUND_TRIP_H
#define KQS_FUZZ_RECORD_ROUND_TRIP_H

#include <cstdint>
#include <cstring>

#include "engine/crypto/init.h"
#include "engine/secret/secret_bytes.h"
#include "pickle/envelope.h"

namespace kqs::fuzz {

// The bytes as the envelope hands them to a reader: with spare capacity
// after them.
inline engine::SecretBytes padded(const std::uint8_t* data, std::size_t size) {
  engine::SecretBytes record(size + pickle::kRecordPadding);
  if (size) std::memcpy(record.data(), data, size);
  record.truncate(size);
  return record;
}

template <class Read, class Write>
void check_record_round_trip(const std::uint8_t* data, std::size_t size, Read read,
                             Write write) {
  auto object = read(padded(data, size));
  if (!object) return;
  const engine::SecretBytes first = write(*object);
  auto again = read(padded(first.data(), first.size()));
  if (!again) __builtin_trap();
  const engine::SecretBytes second = write(*again);
  if (second.size() != first.size() ||
      std::memcmp(second.data(), first.data(), first.size()) != 0) {
    __builtin_trap();
  }
}

}  // namespace kqs::fuzz

#endif
