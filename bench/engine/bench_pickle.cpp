// Pickle and unpickle rows (record plus envelope, as the routines pay them)
// of an Olm session with 5 receiving chains of 40 kept message keys each and
// of the Megolm sessions; the account's rows are in bench_account.cpp. See
// bench/README.md for the command.
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "engine/crypto/init.h"
#include "engine/olm/account.h"
#include "engine/olm/message.h"
#include "engine/olm/session.h"
#include "pickle/account_record.h"
#include "pickle/envelope.h"
#include "pickle/group_session_records.h"
#include "pickle/olm_session_record.h"

using namespace kqs::engine;
using namespace kqs::pickle;
using kqs_bench::bench_pickle_key;
using kqs_bench::Call;
using kqs_bench::pickle_ciphertext_size;
using kqs_bench::register_row;

namespace {

// Builds one Olm session and two Megolm sessions, then registers a pickle and an unpickle row for
// each. The objects and their pickle texts are made during static initialisation and shared,
// unchanged, by the calls of their rows, so the timed work is only writing and sealing a record,
// or opening and reading one. The Olm session is driven through a conversation first, so that its
// record is as large as the chain limits allow.
ByteView text_view(const std::string& text) { return ByteView(text); }

// Alice's messages stay pre-key messages until she has decrypted a reply, so the first turn takes
// the inner message out of the wrapper and later turns parse directly. The message must be well
// formed, as the parse results are dereferenced at once.
olm::NormalMessage normal_of(const olm::OlmMessage& message) {
  if (message.type == olm::MessageType::PreKey)
    return olm::PreKeyMessage::parse(message.bytes)->message;
  return *olm::NormalMessage::parse(message.bytes);
}

// Bob's session after six turns in each of which Alice sent 42 messages and
// Bob read only the last: five receiving chains (the oldest dropped), each
// keeping the newest 40 skipped message keys.
olm::Session session_with_full_chains() {
  olm::Account alice = olm::Account::create();
  olm::Account bob = olm::Account::create();
  bob.one_time_keys().generate(1);
  olm::Session a = olm::Session::create_outbound(
      alice, bob.curve25519_key(), bob.one_time_keys().public_keys().begin()->second);
  auto first = olm::PreKeyMessage::parse(a.encrypt(text_view("first")).bytes);
  olm::Session b =
      olm::Session::create_inbound(bob, alice.curve25519_key(), *first).session;
  for (int turn = 0; turn < 6; ++turn) {
    olm::OlmMessage last;
    // Bob sees only the last of the 42. In a new chain that is index 41, so 41 keys are skipped,
    // one more than the 40 kept. In the first turn "first" already used index 0, so indexes 1 to
    // 41 are skipped: again 41.
    for (int i = 0; i < 42; ++i) last = a.encrypt(text_view("message"));
    b.decrypt(normal_of(last));
    // Reading Bob's reply makes Alice start a new sending chain, and so a new receiving chain for
    // Bob. Without it all six turns would extend one chain.
    a.decrypt(normal_of(b.encrypt(text_view("ack"))));
  }
  if (b.state().receiving_chains.size() != olm::kMaxReceivingChains) std::abort();
  return b;
}

megolm::InboundGroupSession inbound_session() {
  const auto sender = megolm::OutboundGroupSession::create();
  const SecretBytes key = sender.session_key();
  return megolm::InboundGroupSession::from_session_sharing(key.view());
}

// Registers "<name>_pickle<suffix>" and "<name>_unpickle<suffix>" for one
// object, made once.
template <class Object, class Write, class Read>
void register_pickle_rows(const std::string& name, const std::string& suffix,
                          std::shared_ptr<const Object> object, Write write, Read read,
                          const char* unpickle_floor, std::size_t calls_per_block) {
  // Made once at registration; the unpickle calls and the size function share it through the
  // pointer.
  auto text = std::make_shared<const std::string>(
      encode_pickle_envelope(write(*object), bench_pickle_key()));
  const auto size = [text] { return pickle_ciphertext_size(*text); };
  register_row({name + "_pickle" + suffix, calls_per_block, "pickle", size,
                [object, write](std::size_t) -> Call {
                  return [object, write](std::size_t) {
                    const std::string made =
                        encode_pickle_envelope(write(*object), bench_pickle_key());
                    benchmark::DoNotOptimize(made.data());
                  };
                }});
  register_row({name + "_unpickle" + suffix, calls_per_block, unpickle_floor, size,
                [text, read](std::size_t) -> Call {
                  return [text, read](std::size_t) {
                    const auto record = decode_pickle_envelope(*text, bench_pickle_key());
                    // An envelope that does not open skips the read and reaches the same abort as
                    // a record that cannot be read.
                    const auto restored = record ? read(*record) : std::nullopt;
                    if (!restored) std::abort();
                    benchmark::DoNotOptimize(&*restored);
                  };
                }});
}

// Creating sessions here needs the crypto library before main; kCryptoReady, defined earlier
// through bench_support.h, is initialised first. The first call yields
// "olm_session_pickle_5_chains" and "olm_session_unpickle_5_chains".
const bool registered = [] {
  register_pickle_rows("olm_session", "_5_chains",
                       std::make_shared<const olm::Session>(session_with_full_chains()),
                       write_olm_session_record, read_olm_session_record, "unpickle", 20);
  register_pickle_rows("megolm_outbound", "",
                       std::make_shared<const megolm::OutboundGroupSession>(
                           megolm::OutboundGroupSession::create()),
                       write_outbound_group_record, read_outbound_group_record,
                       "unpickle_megolm_outbound", 100);
  register_pickle_rows(
      "megolm_inbound", "",
      std::make_shared<const megolm::InboundGroupSession>(inbound_session()),
      write_inbound_group_record, read_inbound_group_record, "unpickle_megolm_inbound",
      100);
  return true;
}();

}  // namespace
