#ifndef KQS_ENGINE_OLM_SESSION_STATE_H
#define KQS_ENGINE_OLM_SESSION_STATE_H

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/bytes.h"
#include "engine/crypto/x25519.h"
#include "engine/secret/secret_array.h"

namespace kqs::engine::olm {

/// Limits a session applies when receiving.
inline constexpr std::size_t kMaxReceivingChains = 5;
inline constexpr std::size_t kMaxSkippedMessageKeys = 40;
inline constexpr std::uint64_t kMaxMessageGap = 2000;

/// The secret keys of the double ratchet, one type per kind: a root key
/// R_i, a chain key C_i,j and a message key M_i,j.
using RootKey = SecretArray<32, struct RootKeyTag>;
using ChainKeySecret = SecretArray<32, struct ChainKeyTag>;
using MessageKeySecret = SecretArray<32, struct MessageKeyTag>;

/// The keys a session was established from, as every pre-key message of it
/// carries them.
struct SessionKeys {
  Curve25519PublicKey identity_key;  // the initiating device's identity key
  Curve25519PublicKey base_key;      // the initiating device's one-off key
  Curve25519PublicKey one_time_key;  // the responding device's one-time or fallback key
};

/// Diffie-Hellman ratchet steps the session had taken when a state was made,
/// or unknown (a record that never counted them).
struct RatchetStepCount {
  std::optional<std::uint64_t> known;

  static RatchetStepCount zero() noexcept { return {std::uint64_t{0}}; }
  static RatchetStepCount unknown() noexcept { return {std::nullopt}; }
  /// One step more; an unknown count stays unknown, and so does a count that
  /// would pass 2^64 - 1.
  RatchetStepCount next() const noexcept;
};

/// A chain key C_i,j with the index j of the next message key it yields.
struct ChainKey {
  ChainKeySecret key;
  std::uint64_t index = 0;

  ChainKey clone() const { return {key.clone(), index}; }
  /// M_i,j = HMAC(C_i,j, 0x01), for the current index.
  MessageKeySecret message_key() const;
  /// C_i,(j+1) = HMAC(C_i,j, 0x02). The caller makes sure index < 2^64 - 1.
  void advance();
  /// M_i,j, then advance(): both HMACs are keyed by C_i,j, which is set up
  /// once for the two. The caller makes sure index < 2^64 - 1.
  MessageKeySecret take_message_key();
};

/// The message key of a skipped message, kept for when it arrives.
struct MessageKey {
  MessageKeySecret key;
  std::uint64_t index = 0;

  MessageKey clone() const { return {key.clone(), index}; }
};

struct ReceivingChain {
  Curve25519PublicKey ratchet_key;  // the peer's ratchet key this chain belongs to
  ChainKey hkdf_ratchet;            // the next index the chain expects
  std::vector<MessageKey> skipped_message_keys;  // oldest first, at most 40
  RatchetStepCount ratchet_count;
};

/// The sending ratchet after a new peer ratchet key arrived: the next message
/// sent makes a Diffie-Hellman step with `ratchet_key`.
struct InactiveSendingRatchet {
  RootKey root_key;
  Curve25519PublicKey ratchet_key;  // the peer's latest ratchet key
  RatchetStepCount ratchet_count;
};

struct ActiveRatchetKeys {
  RootKey root_key;
  Curve25519SecretKey ratchet_key;  // our own, stored unclamped

  /// Computed on first use and kept: messages carry it, records do not.
  const Curve25519PublicKey& public_key() const {
    if (!public_key_cache) public_key_cache = curve25519_public_key(ratchet_key);
    return *public_key_cache;
  }
  mutable std::optional<Curve25519PublicKey> public_key_cache;
};

/// The sending ratchet with a sending chain.
struct ActiveSendingRatchet {
  // The peer ratchet key this chain was derived from; none for the chain an
  // outbound session starts with.
  std::optional<Curve25519PublicKey> parent_ratchet_key;
  RatchetStepCount ratchet_count;
  ActiveRatchetKeys active_ratchet;
  ChainKey symmetric_key_ratchet;
};

using SendingRatchet = std::variant<InactiveSendingRatchet, ActiveSendingRatchet>;

/// Session configuration: version 1 (version byte 3, 8-byte MACs) is the
/// only one.
enum class SessionConfig { Version1 };

/// The whole state of an Olm session, member for member what a session
/// record holds.
struct SessionState {
  SessionKeys session_keys;
  SendingRatchet sending_ratchet;
  std::vector<ReceivingChain> receiving_chains;  // oldest first, at most 5
  SessionConfig config = SessionConfig::Version1;
};

}  // namespace kqs::engine::olm

#endif
