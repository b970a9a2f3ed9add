// Every checked OpenSSL call: a failure it reports (injected here through
// the test build's seam) becomes a LibraryFailure naming the operation,
// never an engine verdict on the data or an out-of-memory error; and an
// operation that fails that way, or whose caller fails while taking the
// result, leaves its session and account as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/crypto/aes_cbc.h"
#include "engine/crypto/aes_ctr.h"
#include "engine/crypto/library_call.h"
#include "engine/crypto/sha.h"
#include "engine/megolm/outbound_session.h"
#include "olm_test_support.h"
#include "pickle/group_session_records.h"
#include "pickle_test_support.h"
#include "test_support.h"

using namespace kqs::engine;
using kqs::test::Conversation;
using kqs::test::dump_account_keys;
using kqs::test::dump_state;
using kqs::test::normal_of;

namespace {

const std::uint8_t kKey[32] = {1, 2, 3};
const std::uint8_t kIv[16] = {4, 5, 6};

Bytes sample(std::size_t n) { return Bytes(n, 0x5a); }

// The description of the LibraryFailure `call` throws, or what it did instead.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const LibraryFailure& failure) {
    return failure.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no failure";
}

struct Caller {};  // what a caller's own failure in `deliver` throws

}  // namespace

TEST(LibraryFailures, EachCheckedCallFailsNamingItsOperation) {
  const Bytes ciphertext = aes256_cbc_encrypt(kKey, kIv, sample(40));
  const auto cbc_encrypt = [] { aes256_cbc_encrypt(kKey, kIv, sample(40)); };
  const auto cbc_decrypt = [&] { aes256_cbc_decrypt(kKey, kIv, ciphertext); };
  const auto ctr = [] {
    Bytes data = sample(40);
    Aes256Ctr cipher(kKey, kIv);
    cipher.apply(data.data(), data.data(), data.size());
    cipher.restart(kIv);
  };
  const auto hash = [] { sha256(sample(100)); };
  const auto hash512 = [] {
    std::uint8_t out[64];
    sha512(sample(10), out);
  };
  const struct {
    const char* operation;
    std::function<void()> call;
  } cases[] = {
      {"EVP_CIPHER_fetch (AES-256-CBC)", cbc_encrypt},
      {"EVP_CIPHER_CTX_new (AES-256-CBC)", cbc_encrypt},
      {"EVP_EncryptInit_ex2 (AES-256-CBC)", cbc_encrypt},
      {"EVP_EncryptUpdate (AES-256-CBC)", cbc_encrypt},
      {"EVP_EncryptFinal_ex (AES-256-CBC)", cbc_encrypt},
      {"EVP_CIPHER_CTX_new (AES-256-CBC)", cbc_decrypt},
      {"EVP_DecryptInit_ex2 (AES-256-CBC)", cbc_decrypt},
      {"EVP_DecryptUpdate (AES-256-CBC)", cbc_decrypt},
      {"EVP_CIPHER_fetch (AES-256-CTR)", ctr},
      {"EVP_CIPHER_CTX_new (AES-256-CTR)", ctr},
      {"EVP_EncryptInit_ex2 (AES-256-CTR)", ctr},
      {"EVP_EncryptUpdate (AES-256-CTR)", ctr},
      {"EVP_EncryptInit_ex2 (AES-256-CTR restart)", ctr},
      {"SHA256_Init", hash},
      {"SHA256_Update", hash},
      {"SHA256_Final", hash},
      {"SHA512", hash512},
  };
  for (const auto& c : cases) {
    inject_library_failure(c.operation);
    EXPECT_EQ(failure_of(c.call), c.operation);
    // The injection was used up by that call: the next one succeeds.
    EXPECT_EQ(failure_of(c.call), "no failure") << c.operation;
  }
  inject_library_failure(nullptr);
}

TEST(LibraryFailures, AFailedHashAtAnyStepLeavesSessionsAsTheyWere) {
  Conversation c = Conversation::start();
  const olm::OlmMessage from_bob = c.bob_session.encrypt(kqs::test::bytes_of("to alice"));
  // At index 255 the next ratchet step rehashes two parts.
  auto group = megolm::OutboundGroupSession::create();
  for (int i = 0; i < 255; ++i) group.encrypt(kqs::test::bytes_of("m"));

  // Each operation with the injected failure at its n-th hash update, for
  // every n until one run no longer reaches it.
  const struct {
    const char* name;
    std::function<std::string()> state;
    std::function<void()> call;
  } cases[] = {
      {"olm encrypt", [&] { return dump_state(c.alice_session.state()); },
       [&] { c.alice_session.encrypt(kqs::test::bytes_of("hello")); }},
      {"olm decrypt on a new chain", [&] { return dump_state(c.alice_session.state()); },
       [&] { c.alice_session.decrypt(normal_of(from_bob)); }},
      {"megolm encrypt",
       [&] {
         return kqs::test::record_text(kqs::pickle::write_outbound_group_record(group));
       },
       [&] { group.encrypt(kqs::test::bytes_of("to the room")); }},
  };
  for (const auto& op : cases) {
    int failed = 0;
    for (int n = 1; n < 100000; ++n) {
      const std::string before = op.state();
      inject_library_failure("SHA256_Update", n);
      const std::string outcome = failure_of(op.call);
      if (outcome == "no failure") break;
      ASSERT_EQ(outcome, "SHA256_Update") << op.name << " at update " << n;
      EXPECT_EQ(op.state(), before) << op.name << " at update " << n;
      ++failed;
    }
    inject_library_failure(nullptr);
    EXPECT_GT(failed, 3) << op.name;
  }
}

TEST(LibraryFailures, ACallerFailingToTakeTheResultLeavesEverythingAsItWas) {
  Conversation c = Conversation::start();
  const auto refuse = [](auto&) { throw Caller{}; };

  // Olm encrypt, on an active chain and when the sending ratchet must step.
  for (olm::Session* session : {&c.alice_session, &c.bob_session}) {
    const std::string before = dump_state(session->state());
    EXPECT_THROW(session->encrypt(kqs::test::bytes_of("m"), refuse), Caller);
    EXPECT_EQ(dump_state(session->state()), before);
  }

  // Olm decrypt on the current chain, ahead on it and of a kept key.
  const olm::OlmMessage first = c.alice_session.encrypt(kqs::test::bytes_of("1"));
  const olm::OlmMessage second = c.alice_session.encrypt(kqs::test::bytes_of("2"));
  for (const olm::OlmMessage* message : {&second, &first}) {
    const std::string before = dump_state(c.bob_session.state());
    EXPECT_THROW(c.bob_session.decrypt(normal_of(*message), refuse), Caller);
    EXPECT_EQ(dump_state(c.bob_session.state()), before);
    c.bob_session.decrypt(normal_of(*message));  // still readable
  }

  // Inbound session creation keeps the one-time key.
  olm::Account alice = olm::Account::create(), bob = olm::Account::create();
  bob.one_time_keys().generate(1);
  olm::Session outbound = olm::Session::create_outbound(
      alice, bob.curve25519_key(), bob.one_time_keys().public_keys().begin()->second);
  const auto pre_key =
      olm::PreKeyMessage::parse(outbound.encrypt(kqs::test::bytes_of("hi")).bytes);
  ASSERT_TRUE(pre_key);
  const std::string keys_before = dump_account_keys(bob);
  EXPECT_THROW(
      olm::Session::create_inbound(bob, alice.curve25519_key(), *pre_key, refuse),
      Caller);
  EXPECT_EQ(dump_account_keys(bob), keys_before);
  EXPECT_EQ(
      kqs::test::text_of(
          olm::Session::create_inbound(bob, alice.curve25519_key(), *pre_key).plaintext),
      "hi");
  EXPECT_NE(dump_account_keys(bob), keys_before);

  // A new fallback key: the current one does not become previous.
  bob.fallback_keys().generate();
  const std::string fallback_before = dump_account_keys(bob);
  EXPECT_THROW(bob.fallback_keys().generate(
                   [](std::uint64_t, const Curve25519PublicKey&) { throw Caller{}; }),
               Caller);
  EXPECT_EQ(dump_account_keys(bob), fallback_before);

  // Megolm encrypt keeps its index.
  auto group = megolm::OutboundGroupSession::create();
  const std::string group_before =
      kqs::test::record_text(kqs::pickle::write_outbound_group_record(group));
  EXPECT_THROW(group.encrypt(kqs::test::bytes_of("m"), refuse), Caller);
  EXPECT_EQ(kqs::test::record_text(kqs::pickle::write_outbound_group_record(group)),
            group_before);
  EXPECT_EQ(group.message_index(), 0u);
}
