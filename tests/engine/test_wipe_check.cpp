// Secret hygiene: the hook that checks freed secret storage was wiped, and
// representative scenarios of every subsystem run under it. Each scenario
// frees its secrets inside a Tally and must have freed some (else the check
// saw nothing) and none unwiped.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "engine/attachment/cipher.h"
#include "engine/attachment/encryption.h"
#include "engine/crypto/random.h"
#include "engine/encoding/base64.h"
#include "engine/megolm/inbound_session.h"
#include "engine/megolm/outbound_session.h"
#include "engine/sas/derivations.h"
#include "engine/sas/state.h"
#include "engine/secret/secret_buffer.h"
#include "engine/secret/wipe_check.h"
#include "olm_test_support.h"
#include "pickle/account_record.h"
#include "pickle/envelope.h"
#include "pickle/json_reader.h"
#include "wipe_check.h"

using namespace kqs::engine;
namespace pickle = kqs::pickle;
using kqs::test::wipe_check::Tally;

namespace {

ByteView view(const SecretBytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

template <class Secret>
void fill(Secret& secret, std::uint8_t value) {
  std::memset(secret.data(), value, secret.size());
}

}  // namespace

// ------------------------------------------------------------- the hook

TEST(WipeCheck, CatchesARegisteredBlockFreedWithSecretBytesInIt) {
  for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0x5a}}) {
    Tally tally;
    auto* block = new std::uint8_t[48];
    std::memset(block, value, 48);
    KQS_NOTE_SECRET(block + 8, 32);
    delete[] block;
    EXPECT_EQ(tally.checked(), 1u);
    EXPECT_EQ(tally.unwiped(), value == 0 ? 0u : 1u) << int(value);
  }
}

TEST(WipeCheck, CatchesALiveSecretArrayWhoseStorageIsFreed) {
  Tally tally;
  void* storage = ::operator new(sizeof(SecretArray<32>));
  auto* secret = new (storage) SecretArray<32>();
  fill(*secret, 7);
  ::operator delete(storage);  // no destructor ran: the bytes were never wiped
  EXPECT_EQ(tally.checked(), 1u);
  EXPECT_EQ(tally.unwiped(), 1u);
}

TEST(WipeCheck, DestroyedSecretArraysAndReleasedSecretBytesPass) {
  Tally tally;
  auto secret = std::make_unique<SecretArray<32>>();
  fill(*secret, 7);
  secret.reset();  // wiped and withdrawn by its destructor
  EXPECT_EQ(tally.checked(), 0u);
  {
    SecretBytes bytes(64);
    fill(bytes, 9);
    bytes.truncate(10);
    SecretBytes moved(std::move(bytes));
    SecretBytes other(16);
    fill(other, 3);
    moved = std::move(other);  // the first block is wiped and freed here
  }
  SecretBuffer buffer(4);
  for (int i = 0; i < 100; ++i) buffer.push_back('x');  // grows: old blocks freed
  buffer.take();
  EXPECT_GE(tally.checked(), 4u);
  EXPECT_EQ(tally.unwiped(), 0u);
}

// ----------------------------------------------------------- scenarios

TEST(WipeCheckScenario, Account) {
  Tally tally;
  {
    auto account = std::make_unique<olm::Account>(olm::Account::create());
    account->one_time_keys().generate(12);
    account->fallback_keys().generate();
    account->fallback_keys().generate();
    account->fallback_keys().generate();
    account->sign(ByteView(std::string_view("{\"a\":1}")));
    const pickle::PickleKey key;
    const std::string text =
        pickle::encode_pickle_envelope(pickle::write_account_record(*account), key);
    const auto record = pickle::decode_pickle_envelope(text, key);
    ASSERT_TRUE(record);
    auto restored = pickle::read_account_record(*record);
    ASSERT_TRUE(restored);
    restored->one_time_keys().remove(3);
    account->one_time_keys().generate(olm::kMaxOneTimeKeys);  // drops every key held
  }
  EXPECT_GT(tally.checked(), 0u);
  EXPECT_EQ(tally.unwiped(), 0u);
}

TEST(WipeCheckScenario, OlmConversationWithFailures) {
  Tally tally;
  {
    auto c = std::make_unique<kqs::test::Conversation>(kqs::test::Conversation::start());
    c->turn();
    // Three messages read out of order: keys are kept and used up.
    const auto m1 = c->alice_session.encrypt(kqs::test::bytes_of_text("one"));
    const auto m2 = c->alice_session.encrypt(kqs::test::bytes_of_text("two"));
    const auto m3 = c->alice_session.encrypt(kqs::test::bytes_of_text("three"));
    c->bob_session.decrypt(kqs::test::normal_of(m3));
    c->bob_session.decrypt(kqs::test::normal_of(m1));
    // Failures: a replay, a tampered MAC, an unknown one-time key.
    EXPECT_THROW(c->bob_session.decrypt(kqs::test::normal_of(m1)), Error);
    olm::NormalMessage tampered = kqs::test::normal_of(m2);
    tampered.encoded.back() ^= 1;
    EXPECT_THROW(c->bob_session.decrypt(tampered), Error);
    c->bob_session.decrypt(kqs::test::normal_of(m2));
    c->turn();
    auto first = olm::Session::create_outbound(c->alice, c->bob.curve25519_key(),
                                               c->alice.curve25519_key());
    const auto pre_key = olm::PreKeyMessage::parse(first.encrypt(ByteView()).bytes);
    ASSERT_TRUE(pre_key);
    EXPECT_THROW(
        olm::Session::create_inbound(c->bob, c->alice.curve25519_key(), *pre_key), Error);
  }
  EXPECT_GT(tally.checked(), 0u);
  EXPECT_EQ(tally.unwiped(), 0u);
}

TEST(WipeCheckScenario, MegolmSessionsKeysAndFailures) {
  Tally tally;
  {
    auto outbound = std::make_unique<megolm::OutboundGroupSession>(
        megolm::OutboundGroupSession::create());
    const SecretBytes sharing = outbound->session_key();
    const SecretBytes text = base64_encode_secret(view(sharing), Base64Output::Unpadded);
    const auto decoded = base64_decode_strict(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    ASSERT_TRUE(decoded);
    auto inbound = std::make_unique<megolm::InboundGroupSession>(
        megolm::InboundGroupSession::from_session_sharing(view(*decoded)));
    const Bytes first = outbound->encrypt(ByteView(std::string_view("first")));
    for (int i = 0; i < 300; ++i) outbound->encrypt(ByteView());
    const Bytes late = outbound->encrypt(ByteView(std::string_view("late")));
    inbound->decrypt(megolm::parse_message(late));
    inbound->decrypt(megolm::parse_message(first));  // from the initial ratchet again
    Bytes tampered = late;
    tampered[tampered.size() - 65] ^= 1;  // last MAC byte
    EXPECT_THROW(inbound->decrypt(megolm::parse_message(tampered)), Error);
    const SecretBytes exported = inbound->export_at_first_known_index();
    const auto imported =
        megolm::InboundGroupSession::from_session_export(view(exported));
    EXPECT_EQ(imported.first_known_index(), 0u);
  }
  EXPECT_GT(tally.checked(), 0u);
  EXPECT_EQ(tally.unwiped(), 0u);
}

// The SAS state holds only fixed-size secrets: what can go wrong here is a
// state freed while its secrets are alive, without their destructors.
TEST(WipeCheckScenario, SasAgreementDerivationsAndARefusedPeer) {
  Tally tally;
  {
    auto alice = std::make_unique<sas::SasState>(sas::SasState::create());
    auto bob = std::make_unique<sas::SasState>(sas::SasState::create());
    alice->agreement =
        sas::agree(std::move(*alice->take_ephemeral()), bob->our_public_key);
    bob->agreement = sas::agree(std::move(*bob->take_ephemeral()), alice->our_public_key);
    const ByteView info(std::string_view("MATRIX_KEY_VERIFICATION_SAS"));
    EXPECT_TRUE(sas::sas_bytes(*alice->established(), info)
                    .equals(sas::sas_bytes(*bob->established(), info)));
    const sas::SasMac mac = sas::sas_mac(*alice->established(), info, info);
    EXPECT_TRUE(sas::sas_mac_matches(*bob->established(), info, info, mac.data()));
    auto carol = std::make_unique<sas::SasState>(sas::SasState::create());
    EXPECT_THROW(sas::agree(std::move(*carol->take_ephemeral()), Curve25519PublicKey()),
                 Error);
  }
  EXPECT_EQ(tally.unwiped(), 0u);
}

TEST(WipeCheckScenario, AttachmentRoundTripAndKeyText) {
  Tally tally;
  {
    const auto keys = std::make_unique<attachment::AttachmentKeys>(
        attachment::new_attachment_keys(os_random_fill));
    Bytes data(1000, 0x42);
    const Sha256Digest hash = attachment::encrypt_attachment(*keys, data, data.data());
    EXPECT_TRUE(attachment::attachment_hash_matches(data, hash.view()));
    const SecretBytes key_text = base64_encode_secret(
        ByteView(keys->key.data(), keys->key.size()), Base64Output::UrlUnpadded);
    const auto key = base64_decode(
        std::string_view(reinterpret_cast<const char*>(key_text.data()), key_text.size()),
        Base64Alphabet::UrlSafe);
    ASSERT_TRUE(key);
    attachment::apply_attachment_cipher(view(*key), ByteView(keys->iv), data.data(),
                                        data.data(), data.size());
    EXPECT_EQ(data, Bytes(1000, 0x42));
  }
  EXPECT_GT(tally.checked(), 0u);
  EXPECT_EQ(tally.unwiped(), 0u);
}

TEST(WipeCheckScenario, PickleEnvelopeRefusals) {
  Tally tally;
  {
    const auto account = olm::Account::create();
    pickle::PickleKey key;
    const std::string text =
        pickle::encode_pickle_envelope(pickle::write_account_record(account), key);
    pickle::PickleKey wrong;
    wrong[0] = 1;
    EXPECT_FALSE(pickle::decode_pickle_envelope(text, wrong));
    EXPECT_FALSE(pickle::decode_pickle_envelope(text.substr(0, text.size() - 2), key));
    // A record that decrypts but does not read: a valid envelope of junk.
    SecretBytes junk(5);
    std::memcpy(junk.data(), "{\"a\":", 5);
    const auto record = pickle::decode_pickle_envelope(
        pickle::encode_pickle_envelope(std::move(junk), key), key);
    ASSERT_TRUE(record);
    EXPECT_FALSE(pickle::read_account_record(*record));
  }
  EXPECT_GT(tally.checked(), 0u);
  EXPECT_EQ(tally.unwiped(), 0u);
}

// ------------------------------------------- the record reader's index

namespace {

// Where simdjson's structural index puts entries for a compact record: at
// every bracket, brace, colon and comma and at the start of every string and
// number.
std::vector<std::uint32_t> structural_positions(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::strchr("{}[]:,", c) != nullptr) {
      out.push_back(static_cast<std::uint32_t>(i));
    } else if (c == '"') {
      out.push_back(static_cast<std::uint32_t>(i));
      i = text.find('"', i + 1);
    } else {
      out.push_back(static_cast<std::uint32_t>(i));
      while (i + 1 < text.size() && std::strchr("{}[]:,\"", text[i + 1]) == nullptr) ++i;
    }
  }
  return out;
}

// The positions around the secret seed's bytes, searched for in every
// block freed while a WatchFrees is installed.
std::vector<std::uint32_t> wanted;
bool found_in_freed_memory = false;

void look_for_wanted(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  const std::size_t pattern = wanted.size() * sizeof(std::uint32_t);
  for (std::size_t i = 0; i + pattern <= size; i += sizeof(std::uint32_t)) {
    if (std::memcmp(bytes + i, wanted.data(), pattern) == 0) found_in_freed_memory = true;
  }
}

// The positions of the 24 tokens from the first byte of the account's
// secret seed on: a search pattern for what the index held.
std::vector<std::uint32_t> seed_positions(const SecretBytes& record) {
  const std::string_view text(reinterpret_cast<const char*>(record.data()),
                              record.size());
  const std::vector<std::uint32_t> all = structural_positions(text);
  const auto seed = std::find(all.begin(), all.end(),
                              static_cast<std::uint32_t>(text.find("\"Normal\":[") + 9));
  if (seed + 24 > all.end()) return {};
  return std::vector<std::uint32_t>(seed, seed + 24);
}

}  // namespace

TEST(RecordReader, LeavesNoIndexOfTheRecordInFreedMemory) {
  const pickle::PickleKey key;
  const auto record_of = [&key](std::size_t one_time_keys) {
    olm::Account account = olm::Account::create();
    account.one_time_keys().generate(one_time_keys);
    return pickle::decode_pickle_envelope(
        pickle::encode_pickle_envelope(pickle::write_account_record(account), key), key);
  };
  const auto small = record_of(0);
  ASSERT_TRUE(small);

  // A plain simdjson parse leaves the index behind: the search finds it.
  wanted = seed_positions(*small);
  ASSERT_FALSE(wanted.empty());
  found_in_freed_memory = false;
  {
    const kqs::test::wipe_check::WatchFrees watch(look_for_wanted);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    ASSERT_FALSE(
        parser.iterate(small->data(), small->size(), small->capacity()).get(document));
  }
  EXPECT_TRUE(found_in_freed_memory);

  // The record reader overwrites it, both in the parser each thread keeps
  // for small records (freed here on purpose) and in the parser of its own
  // that a large record gets.
  const auto large = record_of(2000);
  ASSERT_TRUE(large);
  ASSERT_GT(large->size(), 256u * 1024u);  // above what the kept parser reads
  for (const auto* record : {&*small, &*large}) {
    wanted = seed_positions(*record);
    ASSERT_FALSE(wanted.empty());
    found_in_freed_memory = false;
    {
      const kqs::test::wipe_check::WatchFrees watch(look_for_wanted);
      EXPECT_TRUE(pickle::read_account_record(*record));
      pickle::json::release_thread_parser();
    }
    EXPECT_FALSE(found_in_freed_memory) << record->size();
  }
}
