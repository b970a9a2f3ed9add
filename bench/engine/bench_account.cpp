// Accounts: creation, one-time keys, signing and verifying, and the pickle
// of an account holding 5000 unpublished one-time keys.
#include <memory>
#include <string>

#include "bench_support.h"
#include "engine/olm/account.h"
#include "pickle/account_record.h"
#include "pickle/envelope.h"

using namespace kqs::engine;
using namespace kqs::engine::olm;
using namespace kqs_bench;

namespace {

// Times account operations against matching floors. Static initialisation only registers the rows
// and builds no account; run_row later calls a row's prepare step and its floor size, then times
// the returned calls. The pickle and unpickle rows share one account and one pickle text, each
// built on first use and then left unchanged, while the other rows make their own accounts or key
// stores. A failed verification or unpickling aborts, so that it cannot pass as a fast result.
constexpr std::size_t kKeys = 5000;

// Made once: 5000 keys take a while, and every pickle row reads them.
const Account& account_with_keys() {
  static const Account account = [] {
    Account made = Account::create();
    made.one_time_keys().generate(kKeys);
    return made;
  }();
  return account;
}

const std::string& account_pickle() {
  static const std::string text = kqs::pickle::encode_pickle_envelope(
      kqs::pickle::write_account_record(account_with_keys()), bench_pickle_key());
  return text;
}

// Handed to the rows as a function, so the 5000 keys are made when a row runs and not at
// registration. A text of 4000 characters gives 4000 * 3 / 4 - 8 = 2992 bytes.
std::size_t account_ciphertext_size() { return pickle_ciphertext_size(account_pickle()); }

Call unpickle_account(std::size_t) {
  return [](std::size_t) {
    const auto record =
        kqs::pickle::decode_pickle_envelope(account_pickle(), bench_pickle_key());
    const auto account =
        record ? kqs::pickle::read_account_record(*record) : std::nullopt;
    // The count catches a store that came back incomplete. An envelope that does not open leaves
    // the account empty and ends here too.
    if (!account || account->one_time_keys().size() != kKeys) std::abort();
  };
}

const bool registered = [] {
  register_row({"account_new", 40, "account_new", fixed_size(0), [](std::size_t) -> Call {
                  return [](std::size_t) {
                    const Account account = Account::create();
                    benchmark::DoNotOptimize(account.ed25519_key().data());
                  };
                }});
  // Each call fills a new store, so it starts from zero keys. With 11 pairs the operation runs 12
  // times, the first as warm-up.
  register_row({"one_time_keys_5000", 1, "one_time_keys", fixed_size(kKeys),
                [](std::size_t) -> Call {
                  return [](std::size_t) {
                    OneTimeKeyStore store;
                    store.generate(kKeys);
                    benchmark::DoNotOptimize(store.size());
                  };
                },
                11});
  register_row(
      {"sign_1KiB", 100, "sign", fixed_size(kMessageSize), [](std::size_t) -> Call {
         auto account = std::make_shared<Account>(Account::create());
         auto message = std::make_shared<Bytes>(pattern_bytes(kMessageSize));
         return [account, message](std::size_t) {
           const Ed25519Signature signature = account->sign(view_of(*message));
           benchmark::DoNotOptimize(signature.data());
         };
       }});
  register_row(
      {"verify_1KiB", 40, "verify", fixed_size(kMessageSize), [](std::size_t) -> Call {
         auto account = std::make_shared<Account>(Account::create());
         auto message = std::make_shared<Bytes>(pattern_bytes(kMessageSize));
         // Signed once while preparing, so the timed calls pay for verification alone.
         const Ed25519Signature signature = account->sign(view_of(*message));
         return [account, message, signature](std::size_t) {
           if (!ed25519_verify(account->ed25519_key(), view_of(*message), signature)) {
             std::abort();
           }
         };
       }});
  // run_row asks for the floor size before its first block, which builds the shared account and
  // text outside the timing.
  register_row({"account_pickle_5000", 1, "pickle", account_ciphertext_size,
                [](std::size_t) -> Call {
                  return [](std::size_t) {
                    const std::string text = kqs::pickle::encode_pickle_envelope(
                        kqs::pickle::write_account_record(account_with_keys()),
                        bench_pickle_key());
                    benchmark::DoNotOptimize(text.data());
                  };
                },
                21});
  register_row({"account_unpickle_5000", 1, "unpickle_account", account_ciphertext_size,
                unpickle_account, 21});
  // What unpickling must stay well below: deriving every key's public key.
  register_row({"account_unpickle_5000_vs_x25519", 1, "x25519_base", fixed_size(kKeys),
                unpickle_account, 11});
  return true;
}();

}  // namespace
