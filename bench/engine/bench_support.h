// Shared by the engine benchmarks. Each measured operation is registered as
// "op:<row>" and its floor as "floor:<row>"; `make bench` pairs the two by
// <row> in its table (bench/r/rows.R). Operations and floors of one program
// are run in randomly interleaved repetitions, so that both see the same
// load.
#ifndef KQS_BENCH_ENGINE_BENCH_SUPPORT_H
#define KQS_BENCH_ENGINE_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/crypto/init.h"
#include "floors/floors.h"
#include "floors/primitives.h"

namespace kqs_bench {

// libsodium is ready before main, and so before any benchmark.
inline const bool kCryptoReady = [] {
  if (!initialise_primitives() || !kqs::engine::initialise_crypto()) std::abort();
  return true;
}();

/// Registers "floor:<row>": the floor `floor` of floors.h for `size`.
inline benchmark::internal::Benchmark* register_floor(const std::string& row,
                                                      const char* floor,
                                                      std::size_t size) {
  return benchmark::RegisterBenchmark(
      ("floor:" + row).c_str(), [floor, size](benchmark::State& state) {
        const std::unique_ptr<Floor> work = make_floor(floor, size);
        for (auto _ : state) work->run();
      });
}

/// `size` bytes of a fixed pattern: contents do not change the cost of any
/// operation measured here.
inline kqs::engine::Bytes pattern_bytes(std::size_t size) {
  kqs::engine::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return out;
}

inline kqs::engine::ByteView view_of(const kqs::engine::Bytes& bytes) {
  return kqs::engine::ByteView(bytes.data(), bytes.size());
}

constexpr std::size_t kMessageSize = 1024;

}  // namespace kqs_bench

#endif
