// Floors by name. Each floor's comment (key_floors.cpp, message_floors.cpp,
// bulk_floors.cpp, recovery_floors.cpp) gives the work of one run.
#include "floors/floors.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "floors/floor_parts.h"

namespace kqs_bench {

namespace {

using Maker = std::function<std::unique_ptr<Floor>(std::size_t)>;

// The table is built on the first call and then shared by later ones; initialising a
// function-local static is thread-safe. std::less<> lets find take a string_view without making a
// std::string first. A maker that takes just a size is stored directly, while a lambda drops the
// size or fixes the second argument: megolm_decrypt runs 1 ratchet HMAC, megolm_decrypt_far 9.
const std::map<std::string, Maker, std::less<>>& makers() {
  static const std::map<std::string, Maker, std::less<>> table = {
      {"account_new", [](std::size_t) { return account_new_floor(); }},
      {"one_time_keys", one_time_keys_floor},
      {"x25519_base", x25519_base_floor},
      {"sign", sign_floor},
      {"verify", verify_floor},
      {"sas", [](std::size_t) { return sas_floor(); }},
      {"olm_outbound", [](std::size_t) { return olm_outbound_floor(); }},
      {"olm_encrypt", olm_encrypt_floor},
      {"olm_decrypt", olm_decrypt_floor},
      {"olm_inbound", olm_inbound_floor},
      {"megolm_encrypt", megolm_encrypt_floor},
      {"megolm_decrypt", [](std::size_t size) { return megolm_decrypt_floor(size, 1); }},
      {"megolm_decrypt_far",
       [](std::size_t size) { return megolm_decrypt_floor(size, 9); }},
      {"hmacs", hmacs_floor},
      {"attachment", attachment_floor},
      {"pickle", pickle_floor},
      {"unpickle",
       [](std::size_t size) { return unpickle_floor(size, Rebuild::Nothing); }},
      {"unpickle_account",
       [](std::size_t size) { return unpickle_floor(size, Rebuild::Identity); }},
      {"unpickle_megolm_outbound",
       [](std::size_t size) { return unpickle_floor(size, Rebuild::Ed25519FromSeed); }},
      {"unpickle_megolm_inbound",
       [](std::size_t size) { return unpickle_floor(size, Rebuild::PointCheck); }},
      {"pbkdf2_sha512", pbkdf2_floor},
      {"backup_sessions", backup_sessions_floor},
      {"json_parse", json_parse_floor},
  };
  return table;
}

}  // namespace

// Names match exactly, case included. The floor's constructor prepares its inputs during this
// call, so it belongs outside the timed part. The size goes on unchecked, and account_new, sas and
// olm_outbound ignore it.
std::unique_ptr<Floor> make_floor(std::string_view name, std::size_t size) {
  const auto& table = makers();
  const auto it = table.find(name);
  // Without this check an unknown name would dereference the end iterator.
  if (it == table.end())
    throw std::invalid_argument("no floor named " + std::string(name));
  return it->second(size);
}

}  // namespace kqs_bench
