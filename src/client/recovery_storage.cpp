// Secret storage: the storage key, from a recovery key or from a passphrase
// through its key description, checked against the description; and the
// secrets of account data encrypted and decrypted with it.

#include <memory>
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/frame.h"
#include "binding/handles.h"
#include "binding/results.h"
#include "client/recovery_handles.h"
#include "client/recovery_key_text.h"
#include "client/routines.h"
#include "engine/crypto/random.h"
#include "engine/error.h"
#include "engine/recovery/secret_storage.h"

using namespace kqs::binding;
namespace engine = kqs::engine;
namespace recovery = kqs::engine::recovery;
using kqs::client::StorageKeyObject;

namespace {

constexpr const char* kMalformedSecret = "encrypted secret is malformed";

// Serves both key descriptions and stored secrets, so the caller passes the message that tells
// which of the two was malformed.
recovery::EncryptedSecret parse_secret(std::string_view iv, std::string_view ciphertext,
                                       std::string_view mac, const char* message) {
  try {
    return recovery::parse_encrypted_secret(
        recovery::EncryptedSecretText{std::string(iv), std::string(ciphertext), std::string(mac)});
  } catch (const engine::Error&) {
    throw RoutineError(message);
  }
}

// Checks `key` against the description's iv and mac, when it has both.
void check_key(const engine::SecretBytes& key, std::string_view iv, std::string_view mac,
               const char* wrong_key) {
  // The check is skipped only when both texts are empty, and the key is then taken as given. With
  // just one of them present, the pair still goes to the parser.
  if (iv.empty() && mac.empty()) return;
  // A key description has an iv and a mac but no ciphertext, so that field stays empty and the
  // type for stored secrets can be used again here.
  const recovery::EncryptedSecret check =
      parse_secret(iv, "", mac, "key description iv or mac is malformed");
  // Every engine error from the comparison becomes the caller's message, which says whether a
  // recovery key or a passphrase failed to match.
  try {
    recovery::verify_key_check(key.view(), check);
  } catch (const engine::Error&) {
    throw RoutineError(wrong_key);
  }
}

// Takes the key by value and moves it on, so ownership passes from the caller through the object
// to the handle without another copy of the key being made.
SEXP storage_handle(Frame& frame, engine::SecretBytes key) {
  auto object = std::make_unique<StorageKeyObject>();
  object->key = std::move(key);
  return make_handle(frame, std::move(object));
}

// The index given to adopt must agree with the position of the name in the list. The three texts
// are the ones kqc_storage_decrypt takes back.
SEXP secret_columns(Frame& frame, const recovery::EncryptedSecret& secret) {
  const recovery::EncryptedSecretText text = recovery::format_encrypted_secret(secret);
  NamedList out(frame, {"iv", "ciphertext", "mac"});
  out.adopt(0, make_string(frame, text.iv));
  out.adopt(1, make_string(frame, text.ciphertext));
  out.adopt(2, make_string(frame, text.mac));
  return out.finish();
}

}  // namespace

// The handle is made last: a text that does not decode, or a key that fails its description's
// check, ends in an error and R never receives a handle for it.
SEXP kqc_storage_key_from_text(SEXP text, SEXP iv, SEXP mac) {
  return run_routine("kqc_storage_key_from_text", [&](Frame& frame) -> SEXP {
    const std::string_view typed = read_text(frame, text, "text");
    const std::string_view iv_text = read_text(frame, iv, "iv");
    const std::string_view mac_text = read_text(frame, mac, "mac");
    const recovery::RecoveryKey key = kqs::client::read_private_key_text(typed);
    // The fixed-size key is copied into SecretBytes because a storage key object also has to hold
    // passphrase keys of other lengths.
    engine::SecretBytes bytes(key.data(), key.size());
    check_key(bytes, iv_text, mac_text, "secret storage key does not match its key description");
    return storage_handle(frame, std::move(bytes));
  });
}

// Derives the key from the passphrase with the salt, round count and length of a key description,
// then checks it as for a typed key. The caller's max_rounds bounds the work a description can ask
// for.
SEXP kqc_storage_key_from_passphrase(SEXP passphrase, SEXP salt, SEXP iterations, SEXP bits,
                                     SEXP max_rounds, SEXP iv, SEXP mac) {
  return run_routine("kqc_storage_key_from_passphrase", [&](Frame& frame) -> SEXP {
    const std::string_view secret = read_text(frame, passphrase, "passphrase");
    const std::string_view salt_text = read_text(frame, salt, "salt");
    const std::uint64_t rounds = read_count(frame, iterations, "iterations");
    const std::uint64_t length = read_count(frame, bits, "bits");
    const std::uint64_t limit = read_count(frame, max_rounds, "max_rounds");
    const std::string_view iv_text = read_text(frame, iv, "iv");
    const std::string_view mac_text = read_text(frame, mac, "mac");
    // The limit is narrowed to 32 bits below. Without this test 2^32 + 1 would wrap to 1, and
    // nearly every description would be refused as asking for too many rounds.
    if (limit > 0xFFFFFFFFu) throw RoutineError("rounds must be 1 to 2^32 - 1");
    engine::SecretBytes key;
    try {
      key = recovery::storage_key_from_passphrase(
          engine::ByteView(secret), recovery::StoragePassphrase{salt_text, rounds, length},
          static_cast<std::uint32_t>(limit));
    } catch (const engine::Error& e) {
      // Too many rounds has its own message because the caller can answer it by raising
      // max_rounds; the other engine errors are reported as malformed parameters.
      throw RoutineError(e.code() == engine::ErrorCode::TooManyRounds
                             ? "key description asks for more PBKDF2 rounds than allowed"
                             : "key description passphrase parameters are malformed");
    }
    check_key(key, iv_text, mac_text,
              "secret storage passphrase does not match its key description");
    return storage_handle(frame, std::move(key));
  });
}

// A new key has no description yet, so there is nothing to check it against. It gets the size of a
// recovery key, which lets kqc_storage_key_text write it out.
SEXP kqc_storage_key_new() {
  return run_routine("kqc_storage_key_new", [&](Frame& frame) -> SEXP {
    engine::SecretBytes key(recovery::RecoveryKey::size());
    engine::random_fill(key.data(), key.size());
    return storage_handle(frame, std::move(key));
  });
}

// Makes the iv and mac that a key description stores. Given back to either of the
// kqc_storage_key_from functions, they let check_key recognise this key. The check's ciphertext is
// left out of the list.
SEXP kqc_storage_key_check(SEXP key) {
  return run_routine("kqc_storage_key_check", [&](Frame& frame) -> SEXP {
    const StorageKeyObject& object = fetch_handle<StorageKeyObject>(key);
    const recovery::EncryptedSecret check = recovery::make_key_check(object.key.view());
    const recovery::EncryptedSecretText text = recovery::format_encrypted_secret(check);
    NamedList out(frame, {"iv", "mac"});
    out.adopt(0, make_string(frame, text.iv));
    out.adopt(1, make_string(frame, text.mac));
    return out.finish();
  });
}

// Works for 32-byte keys only; make_key_text refuses a passphrase key of any other length.
SEXP kqc_storage_key_text(SEXP key) {
  return run_routine("kqc_storage_key_text", [&](Frame& frame) -> SEXP {
    const StorageKeyObject& object = fetch_handle<StorageKeyObject>(key);
    return kqs::client::make_key_text(frame, object.key.view());
  });
}

// The name goes into the encryption along with the key, so the same name is needed to decrypt: a
// secret encrypted under one name fails its MAC check under another.
SEXP kqc_storage_encrypt(SEXP key, SEXP name, SEXP secret) {
  return run_routine("kqc_storage_encrypt", [&](Frame& frame) -> SEXP {
    const std::string_view type = read_text(frame, name, "name");
    const std::string_view plaintext = read_text(frame, secret, "secret");
    const StorageKeyObject& object = fetch_handle<StorageKeyObject>(key);
    return secret_columns(
        frame, recovery::encrypt_secret(object.key.view(), type, engine::ByteView(plaintext)));
  });
}

SEXP kqc_storage_decrypt(SEXP key, SEXP name, SEXP iv, SEXP ciphertext, SEXP mac) {
  return run_routine("kqc_storage_decrypt", [&](Frame& frame) -> SEXP {
    const std::string_view type = read_text(frame, name, "name");
    const std::string_view iv_text = read_text(frame, iv, "iv");
    const std::string_view data = read_text(frame, ciphertext, "ciphertext");
    const std::string_view mac_text = read_text(frame, mac, "mac");
    const StorageKeyObject& object = fetch_handle<StorageKeyObject>(key);
    // Parsing comes before decryption and has its own message, so badly formed input is told apart
    // from a wrong key.
    const recovery::EncryptedSecret secret = parse_secret(iv_text, data, mac_text, kMalformedSecret);
    engine::SecretBytes plaintext;
    try {
      plaintext = recovery::decrypt_secret(object.key.view(), type, secret);
    } catch (const engine::Error& e) {
      // A MAC failure can mean another key, another name or changed data, which cannot be told
      // apart here. Other engine errors are reported as text that is not UTF-8.
      throw RoutineError(e.code() == engine::ErrorCode::BadMac ? "secret MAC check failed"
                                                               : "secret is not UTF-8 text");
    }
    // R text cannot hold NUL bytes.
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      // The test runs before the R string is built, since R's own error for an embedded NUL prints
      // the string, which here is the secret.
      if (plaintext[i] == 0) throw RoutineError("secret holds a NUL byte");
    }
    return make_string(frame, std::string_view(reinterpret_cast<const char*>(plaintext.data()),
                                               plaintext.size()));
  });
}
