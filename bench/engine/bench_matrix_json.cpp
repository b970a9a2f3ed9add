// Canonical JSON rows: a 1 KiB and a 100 KiB key query response made
// canonical, against simdjson's DOM parser reading the same text. The
// output goes into one buffer kept across calls, as a routine that copies
// it into an R string would keep it. See bench/README.md for the command.
#include <memory>
#include <string>

#include "bench_support.h"
#include "engine/matrix/canonical_json.h"
#include "floors/json_text.h"

using kqs_bench::Call;
using kqs_bench::fixed_size;
using kqs_bench::register_row;

namespace {

void register_canonical_row(const std::string& name, std::size_t size,
                            std::size_t calls_per_block) {
  register_row({name, calls_per_block, "json_parse", fixed_size(size), [size](std::size_t) {
                  auto text = std::make_shared<const std::string>(kqs_bench::device_list_json(size));
                  auto out = std::make_shared<std::string>();
                  return Call([text, out](std::size_t) {
                    kqs::engine::matrix::canonical_json_into(*text, *out);
                    benchmark::DoNotOptimize(out->data());
                  });
                }});
}

const bool registered = [] {
  register_canonical_row("canonical_json_1KiB", 1024, 200);
  register_canonical_row("canonical_json_100KiB", 100 * 1024, 4);
  return true;
}();

}  // namespace
