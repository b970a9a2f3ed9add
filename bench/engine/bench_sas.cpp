// SAS: one side of a verification, from its fresh key pair to the agreement,
// the 6 SAS bytes and one MAC.
#include <string>

#include "bench_support.h"
#include "engine/sas/derivations.h"
#include "engine/sas/state.h"

using namespace kqs::engine;
using namespace kqs::engine::sas;
using namespace kqs_bench;

namespace {

// Texts of the sizes a verification uses: info texts name both users,
// devices and keys and the transaction; the MAC input is a key.
const std::string kInfo(160, 'i');
const std::string kMacInput(44, 'k');

Call exchange(std::size_t) {
  const Curve25519PublicKey peer = SasKeyPair::generate().public_key;
  return [peer](std::size_t) {
    SasState sas = SasState::create();
    sas.agreement = agree(std::move(*sas.take_ephemeral()), peer);
    const SasBytes bytes = sas_bytes(*sas.established(), ByteView(kInfo));
    const SasMac mac = sas_mac(*sas.established(), ByteView(kMacInput), ByteView(kInfo));
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(mac.data());
  };
}

const bool registered = [] {
  register_row({"sas", 30, "sas", fixed_size(0), exchange});
  return true;
}();

}  // namespace
