#ifndef KQS_ENGINE_OLM_ONE_TIME_KEYS_H
#define KQS_ENGINE_OLM_ONE_TIME_KEYS_H

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "engine/bytes.h"
#include "engine/crypto/x25519.h"

namespace kqs::engine::olm {

/// The most one-time keys an account holds; generating more discards the
/// lowest ids first.
inline constexpr std::size_t kMaxOneTimeKeys = 5000;

/// An account's one-time keys: the id counter, the private keys still held,
/// and the public keys not yet marked as published. Mirrors the pickled
/// record one to one.
///
/// Public keys of held private keys are known for keys generated here and
/// computed lazily for keys restored from a record, so that restoring an
/// account with thousands of keys costs no Curve25519 work until a pre-key
/// message names a key that is not yet indexed.
class OneTimeKeyStore {
 public:
  OneTimeKeyStore() = default;
  OneTimeKeyStore(OneTimeKeyStore&&) = default;
  OneTimeKeyStore& operator=(OneTimeKeyStore&&) = default;

  /// Rebuilds a store as a record holds it; no public key is computed here.
  static OneTimeKeyStore restore(std::uint64_t next_key_id,
                                 std::map<std::uint64_t, Curve25519PublicKey> public_keys,
                                 std::map<std::uint64_t, Curve25519SecretKey> private_keys);

  std::uint64_t next_key_id() const noexcept { return next_key_id_; }
  /// Unpublished keys, by id.
  const std::map<std::uint64_t, Curve25519PublicKey>& public_keys() const noexcept {
    return public_keys_;
  }
  /// Every held private key, by id, in ascending id order.
  template <class Visit>
  void for_each_private_key(Visit&& visit) const {
    for (const auto& [id, entry] : private_keys_) visit(id, entry.secret);
  }
  std::size_t size() const noexcept { return private_keys_.size(); }

  /// Generates `n` keys with ids from the counter on. Only the last
  /// kMaxOneTimeKeys of a large request could survive the cap, so only those
  /// are made; the counter still advances by `n`. Throws
  /// Error(KeyIdsExhausted), changing nothing, when the counter would pass
  /// 2^64 - 1.
  void generate(std::uint64_t n);

  /// Empties the unpublished list; the private keys stay usable.
  void mark_published() noexcept { public_keys_.clear(); }

  /// The id of the held private key whose public key is `key`, if any.
  std::optional<std::uint64_t> find(const Curve25519PublicKey& key) const;
  const Curve25519SecretKey& secret(std::uint64_t id) const;
  /// Removes a key (and its unpublished entry); its secret is wiped.
  void remove(std::uint64_t id);

 private:
  struct Entry {
    Curve25519SecretKey secret;
    mutable std::optional<Curve25519PublicKey> public_key;
  };

  void insert(std::uint64_t id, Curve25519KeyPair pair);
  void drop_lowest();

  std::uint64_t next_key_id_ = 0;
  std::map<std::uint64_t, Curve25519PublicKey> public_keys_;
  std::map<std::uint64_t, Entry> private_keys_;
  mutable std::unordered_map<Curve25519PublicKey, std::uint64_t, FixedBytesHash> index_;
  mutable std::size_t unindexed_ = 0;  // entries whose public key is not computed yet
};

}  // namespace kqs::engine::olm

#endif
