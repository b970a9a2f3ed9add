// The JSON text of the canonical JSON rows: a key query response
// ({"device_keys": {user: {device: DeviceKeys}}}) as a server sends it,
// compact, members not in canonical order, grown by devices (three per
// user) until it reaches `size` bytes.
#ifndef KQS_BENCH_FLOORS_JSON_TEXT_H
#define KQS_BENCH_FLOORS_JSON_TEXT_H

#include <cstddef>
#include <string>

namespace kqs_bench {

std::string device_list_json(std::size_t size);

}  // namespace kqs_bench

#endif
