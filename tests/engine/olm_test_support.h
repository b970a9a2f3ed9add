#ifndef KQS_TESTS_ENGINE_OLM_TEST_SUPPORT_H
#define KQS_TESTS_ENGINE_OLM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "engine/error.h"
#include "engine/olm/account.h"
#include "engine/olm/message.h"
#include "engine/olm/session.h"

namespace kqs::test {

/// Every member of a session state, secrets included, as text: two states
/// are the same exactly when their dumps are.
std::string dump_state(const engine::olm::SessionState& state);

/// One-time keys and fallback keys of an account as text, for checking that
/// a failed call left the account alone.
std::string dump_account_keys(const engine::olm::Account& account);

/// The error code an engine call throws; fails the test if it throws none.
template <class Call>
engine::ErrorCode error_of(Call&& call) {
  try {
    call();
  } catch (const engine::Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "no engine error";
  return engine::ErrorCode::CounterExhausted;
}

/// The normal message an Olm message carries (for a pre-key message, its
/// inner message).
engine::olm::NormalMessage normal_of(const engine::olm::OlmMessage& message);

std::string text_of(const engine::SecretBytes& bytes);
engine::Bytes bytes_of_text(const std::string& text);

/// Alice has started a session with one of Bob's one-time keys and Bob has
/// answered her first message, so both sides hold a session.
struct Conversation {
  engine::olm::Account alice;
  engine::olm::Account bob;
  engine::olm::Session alice_session;
  engine::olm::Session bob_session;

  static Conversation start();
  /// Alice sends, Bob receives, Bob sends, Alice receives: one ratchet turn
  /// on each side.
  void turn();
};

}  // namespace kqs::test

#endif
