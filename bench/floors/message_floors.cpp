// Floors of Olm and Megolm sessions and messages. Sizes of the message
// framing (a few bytes of header around a ciphertext) are those of the
// messages the operations write.
#include "floors/floor_parts.h"

namespace kqs_bench {

namespace {

// Olm normal message framing: version, ratchet key field (34), chain index
// field (2), ciphertext tag and length (3).
constexpr std::size_t kOlmHeader = 40;
// Megolm message framing: version, index field (up to 6), ciphertext tag
// and length (3); then an 8-byte MAC and a 64-byte signature.
constexpr std::size_t kMegolmHeader = 10;

// The symmetric half of Olm messages: chain step, message keys, MAC and
// AES-256-CBC.
class OlmSymmetric {
 public:
  explicit OlmSymmetric(std::size_t size)
      : chain_(random_bytes(32)),
        plaintext_(random_bytes(size)),
        message_(kOlmHeader + cbc_size(size)),
        out_(cbc_size(size) + 16) {
    derive_keys();  // the keys of every run are these: prepare a real ciphertext
    cbc_.encrypt(keys_, keys_ + 64, plaintext_.data(), plaintext_.size(),
                 message_.data() + kOlmHeader);
  }

  // C_i,j -> M_i,j and C_i,(j+1), then AES key, MAC key and IV from M_i,j.
  void derive_keys() {
    static constexpr Byte kMessageSeed = 1, kChainSeed = 2;
    hmac_sha256(chain_.data(), 32, &kMessageSeed, 1, message_key_);
    hmac_sha256(chain_.data(), 32, &kChainSeed, 1, next_chain_);
    hkdf_sha256(nullptr, 0, message_key_, 32, "OLM_KEYS", keys_, sizeof keys_);
  }
  void encrypt() {
    derive_keys();
    cbc_.encrypt(keys_, keys_ + 64, plaintext_.data(), plaintext_.size(),
                 message_.data() + kOlmHeader);
    hmac_sha256(keys_ + 32, 32, message_.data(), message_.size(), mac_);
  }
  void decrypt() {
    derive_keys();
    hmac_sha256(keys_ + 32, 32, message_.data(), message_.size(), mac_);
    cbc_.decrypt(keys_, keys_ + 64, message_.data() + kOlmHeader,
                 message_.size() - kOlmHeader, out_.data());
  }

 private:
  EvpCipher cbc_{"AES-256-CBC"};
  Buffer chain_, plaintext_, message_, out_;
  Byte message_key_[32], next_chain_[32], keys_[80], mac_[32];
};

// olm_outbound: base and first ratchet key pairs, the three X25519 of the
// agreement and HKDF of the 96 shared bytes to root and chain key.
class OlmOutbound : public Floor {
 public:
  OlmOutbound() {
    Byte unused[32];
    x25519_keygen(identity_secret_, unused);
    x25519_keygen(unused, peer_identity_);
    x25519_keygen(unused, peer_one_time_);
  }
  void run() override {
    x25519_keygen(base_secret_, base_public_);
    x25519_keygen(ratchet_secret_, ratchet_public_);
    x25519(identity_secret_, peer_one_time_, shared_);
    x25519(base_secret_, peer_identity_, shared_ + 32);
    x25519(base_secret_, peer_one_time_, shared_ + 64);
    hkdf_sha256(nullptr, 0, shared_, sizeof shared_, "OLM_ROOT", root_, sizeof root_);
  }

 private:
  Byte identity_secret_[32], peer_identity_[32], peer_one_time_[32];
  Byte base_secret_[32], base_public_[32], ratchet_secret_[32], ratchet_public_[32];
  Byte shared_[96], root_[64];
};

// olm_encrypt / olm_decrypt (size bytes of plaintext).
class OlmEncrypt : public Floor {
 public:
  explicit OlmEncrypt(std::size_t size) : olm_(size) {}
  void run() override { olm_.encrypt(); }

 private:
  OlmSymmetric olm_;
};

class OlmDecrypt : public Floor {
 public:
  explicit OlmDecrypt(std::size_t size) : olm_(size) {}
  void run() override { olm_.decrypt(); }

 private:
  OlmSymmetric olm_;
};

// olm_inbound (size bytes of the first message): the three X25519 of the
// agreement, HKDF to root and chain key, then decrypting the first message.
class OlmInbound : public Floor {
 public:
  explicit OlmInbound(std::size_t size) : olm_(size) {
    Byte unused[32];
    x25519_keygen(one_time_secret_, unused);
    x25519_keygen(identity_secret_, unused);
    x25519_keygen(unused, peer_identity_);
    x25519_keygen(unused, peer_base_);
  }
  void run() override {
    x25519(one_time_secret_, peer_identity_, shared_);
    x25519(identity_secret_, peer_base_, shared_ + 32);
    x25519(one_time_secret_, peer_base_, shared_ + 64);
    hkdf_sha256(nullptr, 0, shared_, sizeof shared_, "OLM_ROOT", root_, sizeof root_);
    olm_.decrypt();
  }

 private:
  OlmSymmetric olm_;
  Byte one_time_secret_[32], identity_secret_[32], peer_identity_[32], peer_base_[32];
  Byte shared_[96], root_[64];
};

// Megolm messages: keys from the 128 ratchet bytes, AES-256-CBC, the MAC,
// the signature, and the ratchet's HMACs.
class MegolmMessage {
 public:
  explicit MegolmMessage(std::size_t size)
      : ratchet_(random_bytes(128)),
        plaintext_(random_bytes(size)),
        message_(kMegolmHeader + cbc_size(size) + 8 + 64),
        out_(cbc_size(size) + 16) {
    ed25519_keygen(public_, secret_);
    encrypt();  // a real message, for the decrypting floors
  }

  void encrypt() {
    hkdf_sha256(nullptr, 0, ratchet_.data(), ratchet_.size(), "MEGOLM_KEYS", keys_,
                sizeof keys_);
    cbc_.encrypt(keys_, keys_ + 64, plaintext_.data(), plaintext_.size(),
                 message_.data() + kMegolmHeader);
    hmac_sha256(keys_ + 32, 32, message_.data(), mac_end(), mac_);
    std::copy(mac_, mac_ + 8, message_.data() + mac_end());
    crypto_sign_detached(message_.data() + signed_end(), nullptr, message_.data(),
                         signed_end(), secret_);
  }
  void decrypt() {
    result_ += crypto_sign_verify_detached(message_.data() + signed_end(),
                                           message_.data(), signed_end(), public_);
    hkdf_sha256(nullptr, 0, ratchet_.data(), ratchet_.size(), "MEGOLM_KEYS", keys_,
                sizeof keys_);
    hmac_sha256(keys_ + 32, 32, message_.data(), mac_end(), mac_);
    cbc_.decrypt(keys_, keys_ + 64, message_.data() + kMegolmHeader,
                 mac_end() - kMegolmHeader, out_.data());
  }
  void ratchet_hmacs(int count) { chained_hmacs(ratchet_.data() + 96, count); }

 private:
  std::size_t mac_end() const { return message_.size() - 64 - 8; }
  std::size_t signed_end() const { return message_.size() - 64; }

  EvpCipher cbc_{"AES-256-CBC"};
  Buffer ratchet_, plaintext_, message_, out_;
  Byte public_[32], secret_[64], keys_[80], mac_[32];
  int result_ = 0;
};

// megolm_encrypt (size bytes): encrypt, MAC, sign, and one ratchet step
// (one HMAC).
class MegolmEncrypt : public Floor {
 public:
  explicit MegolmEncrypt(std::size_t size) : megolm_(size) {}
  void run() override {
    megolm_.encrypt();
    megolm_.ratchet_hmacs(1);
  }

 private:
  MegolmMessage megolm_;
};

// megolm_decrypt (size bytes): verify, the ratchet's move from the previous
// index (one HMAC), keys, MAC and decryption.
// megolm_decrypt_far (size bytes): the same from a key at index 0 for a
// message at 2^24 + 5. The ratchet moves part 0 once (4 HMACs: it reseeds
// parts 3, 2, 1 and itself) and part 3 five times (5 HMACs): 9 in all.
class MegolmDecrypt : public Floor {
 public:
  MegolmDecrypt(std::size_t size, int ratchet_hmacs)
      : megolm_(size), ratchet_hmacs_(ratchet_hmacs) {}
  void run() override {
    megolm_.ratchet_hmacs(ratchet_hmacs_);
    megolm_.decrypt();
  }

 private:
  MegolmMessage megolm_;
  int ratchet_hmacs_;
};

// hmacs (size HMACs): the Megolm ratchet's HMACs alone.
class Hmacs : public Floor {
 public:
  explicit Hmacs(std::size_t count)
      : part_(random_bytes(32)), count_(static_cast<int>(count)) {}
  void run() override { chained_hmacs(part_.data(), count_); }

 private:
  Buffer part_;
  int count_;
};

}  // namespace

std::unique_ptr<Floor> olm_outbound_floor() { return std::make_unique<OlmOutbound>(); }
std::unique_ptr<Floor> olm_encrypt_floor(std::size_t size) {
  return std::make_unique<OlmEncrypt>(size);
}
std::unique_ptr<Floor> olm_decrypt_floor(std::size_t size) {
  return std::make_unique<OlmDecrypt>(size);
}
std::unique_ptr<Floor> olm_inbound_floor(std::size_t size) {
  return std::make_unique<OlmInbound>(size);
}
std::unique_ptr<Floor> megolm_encrypt_floor(std::size_t size) {
  return std::make_unique<MegolmEncrypt>(size);
}
std::unique_ptr<Floor> megolm_decrypt_floor(std::size_t size, int ratchet_hmacs) {
  return std::make_unique<MegolmDecrypt>(size, ratchet_hmacs);
}
std::unique_ptr<Floor> hmacs_floor(std::size_t count) {
  return std::make_unique<Hmacs>(count);
}

}  // namespace kqs_bench
