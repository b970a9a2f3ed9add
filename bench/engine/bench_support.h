// Shared by the engine benchmarks. Each row of the table is one benchmark,
// "row:<row>", that times the operation and its floor (bench/floors/) in
// alternating blocks of a few milliseconds, so that each block of the one
// has a block of the other next to it in time and both see the same load.
// It reports, as counters, the medians over the blocks of the CPU time per
// call of each ("op_seconds", "floor_seconds") and the median of the ratios
// of adjacent blocks ("ratio"). `make bench` prints them in its table.
#ifndef KQS_BENCH_ENGINE_BENCH_SUPPORT_H
#define KQS_BENCH_ENGINE_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/crypto/init.h"
#include "floors/floors.h"
#include "floors/primitives.h"
#include "pickle/envelope.h"

namespace kqs_bench {

// libsodium is ready before main, and so before any benchmark.
inline const bool kCryptoReady = [] {
  if (!initialise_primitives() || !kqs::engine::initialise_crypto()) std::abort();
  return true;
}();

/// Call number i of a measured operation. Operations that use up an input
/// per call (a message key, a one-time key) take input i.
using Call = std::function<void(std::size_t)>;

struct Row {
  std::string name;
  std::size_t calls_per_block;  // calls of the operation timed together
  const char* floor;            // a floor of floors.h
  std::function<std::size_t()> floor_size;
  /// Makes the inputs of `calls` calls (not timed) and returns the call.
  std::function<Call(std::size_t calls)> prepare;
  int pairs = 31;  // blocks of each; odd, so that medians are measured values
};

inline std::function<std::size_t()> fixed_size(std::size_t size) {
  return [size] { return size; };
}

inline double thread_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// CPU seconds of `runs` runs of `work` (any callable taking nothing).
template <class Work>
double time_runs(Work&& work, std::size_t runs) {
  const double start = thread_seconds();
  for (std::size_t i = 0; i < runs; ++i) work();
  return thread_seconds() - start;
}

inline void run_row(benchmark::State& state, const Row& row) {
  const std::size_t block = row.calls_per_block;
  const Call call = row.prepare(block * (static_cast<std::size_t>(row.pairs) + 1));
  const std::unique_ptr<Floor> floor = make_floor(row.floor, row.floor_size());
  std::size_t next = 0;
  const auto op_block = [&] {
    const double start = thread_seconds();
    for (std::size_t i = 0; i < block; ++i) call(next++);
    return (thread_seconds() - start) / static_cast<double>(block);
  };
  for (auto _ : state) {
    // A first block of each warms caches and sizes the floor's blocks to
    // take as long as the operation's.
    const double op_guess = op_block();
    floor->run();
    const double floor_guess = time_runs([&] { floor->run(); }, 1);
    const auto floor_runs = static_cast<std::size_t>(std::max(
        1.0,
        std::round(op_guess * static_cast<double>(block) / std::max(floor_guess, 1e-9))));
    std::vector<double> op, floor_time, ratio;
    for (int pair = 0; pair < row.pairs; ++pair) {
      double o = 0, f = 0;
      const auto floor_block = [&] {
        return time_runs([&] { floor->run(); }, floor_runs) /
               static_cast<double>(floor_runs);
      };
      if (pair % 2 == 0) {
        o = op_block();
        f = floor_block();
      } else {
        f = floor_block();
        o = op_block();
      }
      op.push_back(o);
      floor_time.push_back(f);
      ratio.push_back(o / f);
    }
    state.counters["op_seconds"] = median(op);
    state.counters["floor_seconds"] = median(floor_time);
    state.counters["ratio"] = median(ratio);
  }
}

/// Registers "row:<name>".
inline void register_row(Row row) {
  const std::string name = "row:" + row.name;
  benchmark::RegisterBenchmark(name.c_str(), [row](benchmark::State& state) {
    run_row(state, row);
  })->Iterations(1);
}

/// `size` bytes of a fixed pattern: contents do not change the cost of any
/// operation measured here.
inline kqs::engine::Bytes pattern_bytes(std::size_t size) {
  kqs::engine::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return out;
}

inline kqs::engine::ByteView view_of(const kqs::engine::Bytes& bytes) {
  return kqs::engine::ByteView(bytes);
}

constexpr std::size_t kMessageSize = 1024;

/// The pickle key of every pickle row: a fixed pattern, made once.
inline const kqs::pickle::PickleKey& bench_pickle_key() {
  static const kqs::pickle::PickleKey key = [] {
    kqs::pickle::PickleKey made;
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i);
    return made;
  }();
  return key;
}

/// The ciphertext inside a pickle text (unpadded base64 of ciphertext and an
/// 8-byte tag): the size the pickle floors work on.
inline std::size_t pickle_ciphertext_size(const std::string& text) {
  return text.size() * 3 / 4 - 8;
}

}  // namespace kqs_bench

#endif
