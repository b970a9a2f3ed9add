// Reads arbitrary bytes as an outbound group session record: no crash, no
// read outside the input and its padding, and a record that reads is
// written back to a text that reads again to the same text.
#include "pickle/group_session_records.h"
#include "record_round_trip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!kqs::engine::initialise_crypto()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqs::fuzz::check_record_round_trip(data, size, kqs::pickle::read_outbound_group_record,
                                     kqs::pickle::write_outbound_group_record);
  return 0;
}
