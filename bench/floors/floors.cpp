// Floors by name. Each comment gives the work of one run; sizes of the
// message framing (a few bytes of header around a ciphertext) are those of
// the messages the operations write.
#include "floors/floors.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "floors/primitives.h"

namespace kqs_bench {

namespace {

using Buffer = std::vector<Byte>;

Buffer random_bytes(std::size_t size) {
  Buffer out(size);
  randombytes_buf(out.data(), out.size());
  return out;
}

// PKCS#7 always adds 1 to 16 bytes.
std::size_t cbc_size(std::size_t plaintext) { return plaintext / 16 * 16 + 16; }

// The Megolm ratchet's work: H_k(A) = HMAC(A, k) for a 32-byte part A, each
// output the key of the next, as every move and reseed depends on the last.
void chained_hmacs(Byte part[32], int count) {
  for (int i = 0; i < count; ++i) {
    const Byte seed = static_cast<Byte>(i & 3);
    Byte next[32];
    hmac_sha256(part, 32, &seed, 1, next);
    std::copy(next, next + 32, part);
  }
}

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

// What unpickling derives besides the record: the public keys a record does
// not hold, or the check that a public key is a curve point.
enum class Rebuild { Nothing, Ed25519FromSeed, Identity, PointCheck };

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

using Maker = std::function<std::unique_ptr<Floor>(std::size_t)>;

template <class T, class... Extra>
Maker maker(Extra... extra) {
  return [=](std::size_t size) { return std::make_unique<T>(size, extra...); };
}

template <class T>
Maker sizeless() {
  return [](std::size_t) { return std::make_unique<T>(); };
}

const std::map<std::string, Maker, std::less<>>& makers() {
  static const std::map<std::string, Maker, std::less<>> table = {
      {"account_new", sizeless<AccountNew>()},
      {"one_time_keys", maker<OneTimeKeys>()},
      {"x25519_base", maker<X25519Base>()},
      {"sign", maker<Sign>()},
      {"verify", maker<Verify>()},
      {"olm_outbound", sizeless<OlmOutbound>()},
      {"olm_encrypt", maker<OlmEncrypt>()},
      {"olm_decrypt", maker<OlmDecrypt>()},
      {"olm_inbound", maker<OlmInbound>()},
      {"megolm_encrypt", maker<MegolmEncrypt>()},
      {"megolm_decrypt", maker<MegolmDecrypt>(1)},
      {"megolm_decrypt_far", maker<MegolmDecrypt>(9)},
      {"hmacs", maker<Hmacs>()},
      {"sas", sizeless<Sas>()},
      {"attachment", maker<Attachment>()},
      {"pickle", maker<PickleEnvelope>(true, Rebuild::Nothing)},
      {"unpickle", maker<PickleEnvelope>(false, Rebuild::Nothing)},
      {"unpickle_account", maker<PickleEnvelope>(false, Rebuild::Identity)},
      {"unpickle_megolm_outbound",
       maker<PickleEnvelope>(false, Rebuild::Ed25519FromSeed)},
      {"unpickle_megolm_inbound", maker<PickleEnvelope>(false, Rebuild::PointCheck)},
  };
  return table;
}

}  // namespace

std::unique_ptr<Floor> make_floor(std::string_view name, std::size_t size) {
  const auto& table = makers();
  const auto it = table.find(name);
  if (it == table.end())
    throw std::invalid_argument("no floor named " + std::string(name));
  return it->second(size);
}

}  // namespace kqs_bench
