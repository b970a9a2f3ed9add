#include "engine/olm/one_time_keys.h"

#include <limits>
#include <stdexcept>

#include "engine/error.h"

namespace kqs::engine::olm {

OneTimeKeyStore OneTimeKeyStore::restore(
    std::uint64_t next_key_id, std::map<std::uint64_t, Curve25519PublicKey> public_keys,
    std::map<std::uint64_t, Curve25519SecretKey> private_keys) {
  OneTimeKeyStore store;
  store.next_key_id_ = next_key_id;
  store.public_keys_ = std::move(public_keys);
  for (auto& [id, secret] : private_keys) {
    store.private_keys_.emplace(id, Entry{std::move(secret), std::nullopt});
  }
  store.unindexed_ = store.private_keys_.size();
  return store;
}

void OneTimeKeyStore::generate(std::uint64_t n) {
  if (n > std::numeric_limits<std::uint64_t>::max() - next_key_id_) {
    fail(ErrorCode::KeyIdsExhausted);
  }
  std::uint64_t first = next_key_id_;
  std::uint64_t count = n;
  if (n >= kMaxOneTimeKeys) {
    // Every key held now and all but the last kMaxOneTimeKeys new ones would
    // be discarded by the cap: skip straight to the survivors.
    while (!private_keys_.empty()) drop_lowest();
    first = next_key_id_ + (n - kMaxOneTimeKeys);
    count = kMaxOneTimeKeys;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (private_keys_.size() >= kMaxOneTimeKeys) drop_lowest();
    insert(first + i, Curve25519KeyPair::generate());
  }
  next_key_id_ += n;
}

void OneTimeKeyStore::insert(std::uint64_t id, Curve25519KeyPair pair) {
  // A restored record may already hold this id; replace it cleanly.
  remove(id);
  public_keys_[id] = pair.public_key;
  index_.emplace(pair.public_key, id);
  private_keys_.emplace(id, Entry{std::move(pair.secret), pair.public_key});
}

void OneTimeKeyStore::drop_lowest() {
  // A key dropped at the cap leaves the unpublished list too: without its
  // private key it must never be offered to peers.
  remove(private_keys_.begin()->first);
}

std::optional<std::uint64_t> OneTimeKeyStore::find(const Curve25519PublicKey& key) const {
  if (auto hit = index_.find(key); hit != index_.end()) return hit->second;
  if (unindexed_ == 0) return std::nullopt;
  // Index restored keys one at a time until the key turns up; those indexed
  // on the way stay indexed for later lookups.
  for (const auto& [id, entry] : private_keys_) {
    if (entry.public_key) continue;
    entry.public_key = curve25519_public_key(entry.secret);
    --unindexed_;
    index_.emplace(*entry.public_key, id);
    if (*entry.public_key == key) return id;
    if (unindexed_ == 0) break;
  }
  return std::nullopt;
}

const Curve25519SecretKey& OneTimeKeyStore::secret(std::uint64_t id) const {
  auto it = private_keys_.find(id);
  if (it == private_keys_.end()) throw std::logic_error("one-time key id not held");
  return it->second.secret;
}

void OneTimeKeyStore::remove(std::uint64_t id) {
  public_keys_.erase(id);
  auto it = private_keys_.find(id);
  if (it == private_keys_.end()) return;
  if (it->second.public_key) {
    auto hit = index_.find(*it->second.public_key);
    if (hit != index_.end() && hit->second == id) index_.erase(hit);
  } else {
    --unindexed_;
  }
  private_keys_.erase(it);
}

}  // namespace kqs::engine::olm
