// Receiving: finding or making the receiving chain for a message and taking
// its key. Every path works on the side and commits only after the message
// has been authenticated and decrypted.
#include <algorithm>

#include "engine/error.h"
#include "engine/olm/message_cipher.h"
#include "engine/olm/ratchet_kdf.h"
#include "engine/olm/receiving_chain.h"
#include "engine/olm/session.h"

namespace kqs::engine::olm {

SecretBytes Session::decrypt(const NormalMessage& message) {
  SecretBytes out;
  decrypt(message, [&out](SecretBytes& plaintext) { out = std::move(plaintext); });
  return out;
}

void Session::decrypt(const NormalMessage& message, Deliver deliver) {
  if (message.version != kMessageVersion) fail(ErrorCode::UnsupportedVersion);
  ReceivingChain* chain = find_receiving_chain(message.ratchet_key);
  if (chain == nullptr) return decrypt_on_new_chain(message, deliver);
  if (message.chain_index < chain->hkdf_ratchet.index)
    return decrypt_skipped(*chain, message, deliver);
  decrypt_on_chain(*chain, message, deliver);
}

ReceivingChain* Session::find_receiving_chain(
    const Curve25519PublicKey& ratchet_key) noexcept {
  auto& chains = state_.receiving_chains;
  auto it = std::find_if(
      chains.rbegin(), chains.rend(),
      [&](const ReceivingChain& chain) { return chain.ratchet_key == ratchet_key; });
  return it == chains.rend() ? nullptr : &*it;
}

void Session::decrypt_skipped(ReceivingChain& chain, const NormalMessage& message,
                              Deliver deliver) {
  // Behind the chain: only a kept key can open it, and it is used up.
  auto kept = find_skipped_key(chain, message.chain_index);
  if (kept == chain.skipped_message_keys.end()) fail(ErrorCode::MissingMessageKey);
  SecretBytes plaintext = open_message(kept->key, message);
  deliver(plaintext);
  chain.skipped_message_keys.erase(kept);
}

void Session::decrypt_on_chain(ReceivingChain& chain, const NormalMessage& message,
                               Deliver deliver) {
  PendingChainRead read = read_ahead(chain, message.chain_index);
  SecretBytes plaintext = open_message(read.message_key, message);
  deliver(plaintext);
  commit_read(chain, std::move(read));
}

void Session::decrypt_on_new_chain(const NormalMessage& message, Deliver deliver) {
  // A new peer ratchet key T_i: R_i || C_i,0 from DH(our T_(i-1), T_i). An
  // inactive sending ratchet has no own ratchet key to step with.
  const auto* active = std::get_if<ActiveSendingRatchet>(&state_.sending_ratchet);
  if (active == nullptr) fail(ErrorCode::MissingMessageKey);
  RootAndChainKey next =
      root_step(active->active_ratchet.root_key, active->active_ratchet.ratchet_key,
                message.ratchet_key);
  const RatchetStepCount count = active->ratchet_count.next();
  ReceivingChain chain{
      message.ratchet_key, ChainKey{std::move(next.chain_key), 0}, {}, count};

  PendingChainRead read = read_ahead(chain, message.chain_index);
  // Room for the new chain is made before anything changes, so that the
  // commit below cannot fail half way.
  state_.receiving_chains.reserve(kMaxReceivingChains + 1);
  SecretBytes plaintext = open_message(read.message_key, message);
  deliver(plaintext);

  commit_read(chain, std::move(read));
  auto& chains = state_.receiving_chains;
  if (chains.size() >= kMaxReceivingChains) {
    chains.erase(chains.begin(),
                 chains.begin() + (chains.size() - kMaxReceivingChains + 1));
  }
  chains.push_back(std::move(chain));
  state_.sending_ratchet =
      InactiveSendingRatchet{std::move(next.root_key), message.ratchet_key, count};
}

}  // namespace kqs::engine::olm
