// Floors of key pairs, signatures and the SAS agreement.
#include <string>

#include "floors/floor_parts.h"

namespace kqs_bench {

namespace {

// account_new: an Ed25519 key pair and an X25519 key pair.
class AccountNew : public Floor {
 public:
  void run() override {
    ed25519_keygen(ed_public_, ed_secret_);
    x25519_keygen(x_secret_, x_public_);
  }

 private:
  Byte ed_public_[32], ed_secret_[64], x_secret_[32], x_public_[32];
};

// one_time_keys (size keys): an X25519 key pair per key.
class OneTimeKeys : public Floor {
 public:
  explicit OneTimeKeys(std::size_t count) : keys_(count * 64) {}
  void run() override {
    for (std::size_t i = 0; i < keys_.size(); i += 64) {
      x25519_keygen(keys_.data() + i, keys_.data() + i + 32);
    }
  }

 private:
  Buffer keys_;
};

// x25519_base (size keys): the public key of each of `size` given secrets.
class X25519Base : public Floor {
 public:
  explicit X25519Base(std::size_t count)
      : secrets_(random_bytes(count * 32)), publics_(count * 32) {}
  void run() override {
    for (std::size_t i = 0; i < secrets_.size(); i += 32) {
      x25519_public(secrets_.data() + i, publics_.data() + i);
    }
  }

 private:
  Buffer secrets_, publics_;
};

// sign (size bytes): one Ed25519 signature.
class Sign : public Floor {
 public:
  explicit Sign(std::size_t size) : message_(random_bytes(size)) {
    ed25519_keygen(public_, secret_);
  }
  void run() override {
    crypto_sign_detached(signature_, nullptr, message_.data(), message_.size(), secret_);
  }

 protected:
  Buffer message_;
  Byte public_[32], secret_[64], signature_[64];
};

// verify (size bytes): one strict Ed25519 verification that passes.
class Verify : public Sign {
 public:
  explicit Verify(std::size_t size) : Sign(size) { Sign::run(); }
  void run() override {
    result_ += crypto_sign_verify_detached(signature_, message_.data(), message_.size(),
                                           public_);
  }

 private:
  int result_ = 0;
};

// sas: an X25519 key pair, the agreement with the peer's key, 6 SAS bytes
// by HKDF, and a MAC: HKDF to a 32-byte key, then HMAC over the input.
// The info texts are 160 bytes and the MAC input 44, the sizes of the texts
// a verification uses (user and device ids, keys, a transaction id).
class Sas : public Floor {
 public:
  Sas() : info_(160, 'i'), input_(random_bytes(44)) {
    Byte unused[32];
    x25519_keygen(unused, peer_);
  }
  void run() override {
    x25519_keygen(secret_, public_);
    x25519(secret_, peer_, shared_);
    hkdf_sha256(nullptr, 0, shared_, 32, info_, sas_bytes_, sizeof sas_bytes_);
    hkdf_sha256(nullptr, 0, shared_, 32, info_, mac_key_, sizeof mac_key_);
    hmac_sha256(mac_key_, 32, input_.data(), input_.size(), mac_);
  }

 private:
  std::string info_;
  Buffer input_;
  Byte secret_[32], public_[32], peer_[32], shared_[32], sas_bytes_[6], mac_key_[32],
      mac_[32];
};

}  // namespace

std::unique_ptr<Floor> account_new_floor() { return std::make_unique<AccountNew>(); }
std::unique_ptr<Floor> one_time_keys_floor(std::size_t count) {
  return std::make_unique<OneTimeKeys>(count);
}
std::unique_ptr<Floor> x25519_base_floor(std::size_t count) {
  return std::make_unique<X25519Base>(count);
}
std::unique_ptr<Floor> sign_floor(std::size_t size) {
  return std::make_unique<Sign>(size);
}
std::unique_ptr<Floor> verify_floor(std::size_t size) {
  return std::make_unique<Verify>(size);
}
std::unique_ptr<Floor> sas_floor() { return std::make_unique<Sas>(); }

}  // namespace kqs_bench
