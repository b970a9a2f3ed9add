// The attachment cipher against NIST SP 800-38A and a block-by-block
// reference of its 64-bit wrapping counter; key and IV drawing; encryption
// with the hash taken in the same pass; the hash check.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/attachment/cipher.h"
#include "engine/attachment/encryption.h"
#include "engine/crypto/aes_ctr.h"
#include "engine/crypto/sha.h"
#include "engine/error.h"
#include "test_support.h"

using namespace kqs::engine;
using namespace kqs::engine::attachment;
using kqs::test::from_hex;
using kqs::test::to_hex;

namespace {

const Bytes kKey =
    from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// AES-256 of one block, through OpenSSL's ECB mode.
std::array<std::uint8_t, 16> aes_block(const Bytes& key, const std::uint8_t* in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
  // Without padding one full block gives exactly 16 bytes, all written by the update call, so no
  // final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::array<std::uint8_t, 16> out{};
  int len = 0;
  EVP_EncryptUpdate(ctx.get(), out.data(), &len, in, 16);
  return out;
}

// The keystream spelled out block by block: bytes 0 to 7 of every counter
// block are the IV's, bytes 8 to 15 a big-endian counter mod 2^64.
Bytes reference_ctr(const Bytes& key, const Bytes& iv, const Bytes& data) {
  // Reads the IV's low half as a big-endian number: a half of 00000000fffffffe starts the counter
  // at 0xfffffffe.
  std::uint64_t counter = 0;
  for (int i = 8; i < 16; ++i) counter = (counter << 8) | iv[i];
  Bytes out(data.size());
  // Unsigned overflow is what gives the mod 2^64: after ffffffffffffffff the counter is 0, and the
  // IV's first eight bytes are copied unchanged into the next block.
  for (std::size_t offset = 0; offset < data.size(); offset += 16, ++counter) {
    std::array<std::uint8_t, 16> block{};
    std::memcpy(block.data(), iv.data(), 8);
    // The lowest counter byte goes to block[15], the highest to block[8].
    for (int i = 0; i < 8; ++i)
      block[15 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    const auto stream = aes_block(key, block.data());
    // The second condition cuts the last keystream block short: 17 bytes of data use one byte of
    // the second block.
    for (std::size_t i = 0; i < 16 && offset + i < data.size(); ++i) {
      out[offset + i] = data[offset + i] ^ stream[i];
    }
  }
  return out;
}

// Gives 3, 10, 17 and so on. As 7 is odd, the values repeat only after 256 bytes, so neighbouring
// blocks differ and misplaced output shows up.
Bytes pattern(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return data;
}

// The one-shot cipher into a separate buffer, which leaves the input intact for comparison with
// the reference.
Bytes cipher(const Bytes& key, const Bytes& iv, const Bytes& data) {
  Bytes out(data.size());
  apply_attachment_cipher(key, iv, data.data(), out.data(), data.size());
  return out;
}

// IVs whose low half starts at, just before or well before the wrap, with
// high halves that a carry would visibly change.
const std::vector<std::string> kWrapIvs = {
    "0123456789abcdefffffffffffffffff", "ffffffffffffffffffffffffffffffff",
    "0000000000000000fffffffffffffffe", "a5a5a5a5a5a5a5a5fffffffffffffff0",
    "0123456789abcdef0000000000000000", "0123456789abcdef00000000fffffffe"};

}  // namespace

TEST(AttachmentCipher, Sp800_38aCtrVector) {
  // Taken by value, since the loaded list is a temporary that is gone after this statement. The
  // mode check below guards against a reordered vector file.
  const auto c = kqs::test::load_vectors("aes_sp800_38a.txt").at(1);
  ASSERT_EQ(c.at("mode"), "ctr");
  const Bytes key = from_hex(c.at("key")), iv = from_hex(c.at("iv"));
  const Bytes plaintext = from_hex(c.at("plaintext"));
  EXPECT_EQ(to_hex(cipher(key, iv, plaintext)), c.at("ciphertext"));
  // CTR XORs the same keystream both ways, so applying the cipher to the ciphertext decrypts it.
  // Input and output are one buffer here, which the cipher must allow.
  Bytes in_place = from_hex(c.at("ciphertext"));
  apply_attachment_cipher(key, iv, in_place.data(), in_place.data(), in_place.size());
  EXPECT_EQ(in_place, plaintext);
}

TEST(AttachmentCipher, CounterWrapsWithinTheLowHalfLikeTheReference) {
  for (const std::string& iv_hex : kWrapIvs) {
    const Bytes iv = from_hex(iv_hex);
    // The longest size is 325 bytes, or 21 blocks. The IV ending in fff0 needs that: its counter
    // wraps only after 16 blocks, at offset 256.
    for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 48, 100, 16 * 20 + 5}) {
      const Bytes data = pattern(size);
      EXPECT_EQ(to_hex(cipher(kKey, iv, data)), to_hex(reference_ctr(kKey, iv, data)))
          << "iv " << iv_hex << ", " << size << " bytes";
    }
  }
}

TEST(AttachmentCipher, PlainOpenSslCounterWouldCarryIntoTheHighHalf) {
  // Shows that the wrap cases above are real: a 128-bit counter differs
  // from the reference from the block after the wrap on.
  const Bytes iv = from_hex(kWrapIvs[0]), data = pattern(48);
  Bytes carried(data.size());
  Aes256Ctr(kKey.data(), iv.data()).apply(data.data(), carried.data(), data.size());
  const Bytes expected = reference_ctr(kKey, iv, data);
  // The first block encrypts the IV itself, so both counters agree on it. After it the carry turns
  // the high half 0123456789abcdef into 0123456789abcdf0, while the reference keeps it.
  EXPECT_EQ(to_hex(ByteView(carried.data(), 16)), to_hex(ByteView(expected.data(), 16)));
  EXPECT_NE(to_hex(ByteView(carried.data() + 16, 32)),
            to_hex(ByteView(expected.data() + 16, 32)));
}

TEST(AttachmentCipher, ChunkedStreamEqualsOneShot) {
  const Bytes data = pattern(300);
  for (const std::string& iv_hex : kWrapIvs) {
    const Bytes iv = from_hex(iv_hex);
    const Bytes expected = reference_ctr(kKey, iv, data);
    // Chunks that are no multiple of 16 end inside a block, so the stream must keep its place in
    // the keystream between calls. With 7 the second call starts at byte 7 of block 0, and the
    // last call gets 6 bytes.
    for (std::size_t chunk : {1, 3, 7, 16, 17, 33, 299}) {
      AttachmentCipher stream(kKey, iv);
      Bytes out(data.size());
      for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        const std::size_t n = std::min(chunk, data.size() - offset);
        stream.apply(data.data() + offset, out.data() + offset, n);
      }
      EXPECT_EQ(to_hex(out), to_hex(expected))
          << "iv " << iv_hex << ", chunks of " << chunk;
    }
  }
}

TEST(AttachmentCipher, KeyAndIvOfWrongSizeAreRefused) {
  // Each row but the last has a wrong size on one side only, so neither check can hide behind the
  // other.
  const struct {
    std::size_t key, iv;
  } cases[] = {{31, 16}, {33, 16}, {0, 16}, {32, 15}, {32, 17}, {32, 0}, {0, 0}};
  for (const auto& c : cases) {
    const Bytes key(c.key, 1), iv(c.iv, 2);
    try {
      AttachmentCipher stream(key, iv);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.key << "-byte key, " << c.iv << "-byte IV accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::BadKey);
    }
  }
}

namespace {
// Kept outside the function so that a test can reset the count before a run and read it
// afterwards.
int draws = 0;
int fail_at = 0;  // the draw (1, 2, ...) that fails; 0 for none
// Fills with a nonzero byte so that drawn bytes can be told from zeroed ones. A failing draw is
// counted but leaves the output untouched.
bool counting_source(std::uint8_t* out, std::size_t size) {
  ++draws;
  if (draws == fail_at) return false;
  std::memset(out, 0xAB, size);
  return true;
}
}  // namespace

// The key and the IV take one draw each. Failing either one must raise an error, or an attachment
// could be encrypted under bytes that were never drawn.
TEST(AttachmentKeys, RandomFailureIsReportedForTheKeyAndTheIv) {
  for (int failing : {1, 2}) {
    draws = 0;
    fail_at = failing;
    try {
      new_attachment_keys(counting_source);
      ADD_FAILURE() << "draw " << failing << " failed unnoticed";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::RandomnessUnavailable);
    }
  }
  draws = 0;
  fail_at = 0;
  const AttachmentKeys keys = new_attachment_keys(counting_source);
  std::string all_ab;
  for (int i = 0; i < 32; ++i) all_ab += "ab";
  EXPECT_EQ(to_hex(ByteView(keys.key.data(), 32)), all_ab);
  EXPECT_EQ(draws, 2);
  // Only the first eight IV bytes are random. The counter half starts at zero, so it cannot wrap
  // before 2^64 blocks.
  EXPECT_EQ(to_hex(ByteView(keys.iv)), "abababababababab0000000000000000");
}

// The digest covers the ciphertext, so a receiver can check a download before decrypting it.
TEST(AttachmentEncryption, HashIsOfTheCiphertextAcrossChunks) {
  // Sizes around the 64 KiB working chunk, and none at all.
  for (std::size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 5}) {
    AttachmentKeys keys;
    keys.key = SecretArray<32>(kKey.data());
    keys.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes plaintext = pattern(size);
    Bytes out(size);
    const Sha256Digest digest = encrypt_attachment(keys, plaintext, out.data());
    EXPECT_EQ(to_hex(out), to_hex(reference_ctr(
                               kKey, Bytes(keys.iv.begin(), keys.iv.end()), plaintext)))
        << size << " bytes";
    // The running hash must equal one taken over the finished output. At 65537 bytes a single byte
    // falls into the second chunk; the largest size makes three full chunks and five bytes.
    EXPECT_EQ(digest, sha256(out)) << size << " bytes";

    // In place, the buffer holds plaintext until its chunk is encrypted. Hashing a chunk too early
    // would give a different digest here.
    Bytes in_place = plaintext;
    EXPECT_EQ(encrypt_attachment(keys, in_place, in_place.data()), digest);
    EXPECT_EQ(in_place, out);
  }
}

TEST(AttachmentEncryption, HashCheckNeedsExactly32EqualBytes) {
  const Bytes data = pattern(100);
  const Sha256Digest digest = sha256(data);
  const Bytes good(digest.bytes.begin(), digest.bytes.end());
  EXPECT_TRUE(attachment_hash_matches(data, good));
  // An empty attachment has a hash too and must match it.
  EXPECT_TRUE(attachment_hash_matches(ByteView(), sha256(ByteView()).view()));

  Bytes flipped = good;
  // The change sits in the last byte, so a comparison that stops early would miss it.
  flipped[31] ^= 0x80;
  Bytes longer = good;
  // The first 32 bytes are still right, so only a length check refuses this one. The 31-byte
  // prefix and the empty hash below test the other direction.
  longer.push_back(0);
  for (const Bytes& wrong :
       {flipped, Bytes(good.begin(), good.end() - 1), longer, Bytes()}) {
    EXPECT_FALSE(attachment_hash_matches(data, wrong)) << to_hex(wrong);
  }
  // Here the hash is well formed but the data lacks its last byte.
  EXPECT_FALSE(attachment_hash_matches(ByteView(data.data(), 99), good));
}
