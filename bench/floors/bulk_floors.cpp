// Floors of attachments and pickles: megabytes of AES, SHA-256 and base64.
#include <string>

#include "floors/floor_parts.h"

namespace kqs_bench {

namespace {

// attachment (size bytes): AES-256-CTR from one buffer into another and
// SHA-256 over the ciphertext. Both buffers are written before any run, so
// no run pays for page faults.
class Attachment : public Floor {
 public:
  explicit Attachment(std::size_t size) : in_(size), out_(size, 1) {
    for (std::size_t i = 0; i < size; ++i) in_[i] = static_cast<Byte>(i * 131 + 7);
    randombytes_buf(key_, sizeof key_);
    randombytes_buf(iv_, 8);
  }
  void run() override {
    ctr_.encrypt(key_, iv_, in_.data(), in_.size(), out_.data());
    sha256(out_.data(), out_.size(), digest_);
  }

 private:
  EvpCipher ctr_{"AES-256-CTR"};
  Buffer in_, out_;
  Byte key_[32], iv_[16] = {0}, digest_[32];
};

// pickle / unpickle (size = bytes of the pickle's ciphertext, a multiple of
// 16): the envelope keys by HKDF from the pickle key, AES-256-CBC of the
// record, HMAC over the ciphertext, and base64 of ciphertext and tag; the
// unpickling floors decode, derive, check the MAC and decrypt, then rebuild
// what the kind must: an Ed25519 key pair from its seed (outbound group
// session), that and the X25519 identity public key (account), or the
// point check of an Ed25519 public key (inbound group session), by
// libsodium's fastest public route, adding the point to itself.
class PickleEnvelope : public Floor {
 public:
  PickleEnvelope(std::size_t ciphertext_size, bool encoding, Rebuild rebuild)
      : encoding_(encoding),
        rebuild_(rebuild),
        pickle_key_(random_bytes(32)),
        record_(random_bytes(ciphertext_size >= 16 ? ciphertext_size - 16 : 0)),
        envelope_(cbc_size(record_.size()) + 8),
        text_((envelope_.size() + 2) / 3 * 4 + 1, '\0'),
        out_(envelope_.size() + 16) {
    derive();
    cbc_.encrypt(keys_, keys_ + 64, record_.data(), record_.size(), envelope_.data());
    base64_encode(envelope_.data(), envelope_.size(), text_.data());
    ed25519_keygen(ed_public_, ed_secret_);
    randombytes_buf(seed_, sizeof seed_);
  }
  void run() override {
    if (encoding_) {
      derive();
      cbc_.encrypt(keys_, keys_ + 64, record_.data(), record_.size(), envelope_.data());
      hmac_sha256(keys_ + 32, 32, envelope_.data(), envelope_.size() - 8, tag_);
      std::copy(tag_, tag_ + 8, envelope_.end() - 8);
      base64_encode(envelope_.data(), envelope_.size(), text_.data());
      return;
    }
    base64_decode(text_.data(), text_.size() - 1, out_.data());
    derive();
    hmac_sha256(keys_ + 32, 32, out_.data(), envelope_.size() - 8, tag_);
    cbc_.decrypt(keys_, keys_ + 64, out_.data(), envelope_.size() - 8, record_.data());
    if (rebuild_ == Rebuild::Ed25519FromSeed || rebuild_ == Rebuild::Identity) {
      crypto_sign_seed_keypair(ed_public_, ed_secret_, seed_);
    }
    if (rebuild_ == Rebuild::Identity) x25519_public(seed_, x_public_);
    if (rebuild_ == Rebuild::PointCheck) {
      result_ += crypto_core_ed25519_add(x_public_, ed_public_, ed_public_);
    }
  }

 private:
  void derive() {
    static constexpr Byte kSalt[1] = {0};
    hkdf_sha256(kSalt, 1, pickle_key_.data(), 32, "Pickle", keys_, sizeof keys_);
  }

  bool encoding_;
  Rebuild rebuild_;
  EvpCipher cbc_{"AES-256-CBC"};
  Buffer pickle_key_, record_, envelope_;
  std::string text_;
  Buffer out_;
  Byte keys_[80], tag_[32], seed_[32], ed_public_[32], ed_secret_[64], x_public_[32];
  int result_ = 0;
};

}  // namespace

std::unique_ptr<Floor> attachment_floor(std::size_t size) {
  return std::make_unique<Attachment>(size);
}
std::unique_ptr<Floor> pickle_floor(std::size_t ciphertext_size) {
  return std::make_unique<PickleEnvelope>(ciphertext_size, true, Rebuild::Nothing);
}
std::unique_ptr<Floor> unpickle_floor(std::size_t ciphertext_size, Rebuild rebuild) {
  return std::make_unique<PickleEnvelope>(ciphertext_size, false, rebuild);
}

}  // namespace kqs_bench
