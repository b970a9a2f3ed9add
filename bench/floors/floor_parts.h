// Pieces shared by the floors and the functions that make each floor;
// floors.cpp names them.
#ifndef KQS_BENCH_FLOORS_FLOOR_PARTS_H
#define KQS_BENCH_FLOORS_FLOOR_PARTS_H

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "floors/floors.h"
#include "floors/primitives.h"

namespace kqs_bench {

using Buffer = std::vector<Byte>;

inline Buffer random_bytes(std::size_t size) {
  Buffer out(size);
  randombytes_buf(out.data(), out.size());
  return out;
}

// PKCS#7 always adds 1 to 16 bytes.
inline std::size_t cbc_size(std::size_t plaintext) { return plaintext / 16 * 16 + 16; }

// The Megolm ratchet's work: H_k(A) = HMAC(A, k) for a 32-byte part A, each
// output the key of the next, as every move and reseed depends on the last.
inline void chained_hmacs(Byte part[32], int count) {
  for (int i = 0; i < count; ++i) {
    const Byte seed = static_cast<Byte>(i & 3);
    Byte next[32];
    hmac_sha256(part, 32, &seed, 1, next);
    std::copy(next, next + 32, part);
  }
}

// Key pairs, signatures and the SAS agreement (key_floors.cpp).
std::unique_ptr<Floor> account_new_floor();
std::unique_ptr<Floor> one_time_keys_floor(std::size_t count);
std::unique_ptr<Floor> x25519_base_floor(std::size_t count);
std::unique_ptr<Floor> sign_floor(std::size_t size);
std::unique_ptr<Floor> verify_floor(std::size_t size);
std::unique_ptr<Floor> sas_floor();

// Olm and Megolm sessions and messages (message_floors.cpp).
std::unique_ptr<Floor> olm_outbound_floor();
std::unique_ptr<Floor> olm_encrypt_floor(std::size_t size);
std::unique_ptr<Floor> olm_decrypt_floor(std::size_t size);
std::unique_ptr<Floor> olm_inbound_floor(std::size_t size);
std::unique_ptr<Floor> megolm_encrypt_floor(std::size_t size);
std::unique_ptr<Floor> megolm_decrypt_floor(std::size_t size, int ratchet_hmacs);
std::unique_ptr<Floor> hmacs_floor(std::size_t count);

// Attachments and pickles (bulk_floors.cpp).
enum class Rebuild { Nothing, Ed25519FromSeed, Identity, PointCheck };
std::unique_ptr<Floor> attachment_floor(std::size_t size);
std::unique_ptr<Floor> pickle_floor(std::size_t ciphertext_size);
std::unique_ptr<Floor> unpickle_floor(std::size_t ciphertext_size, Rebuild rebuild);

// Key export files and key backups (recovery_floors.cpp).
std::unique_ptr<Floor> pbkdf2_floor(std::size_t rounds);
std::unique_ptr<Floor> backup_sessions_floor(std::size_t count);
// JSON (json_floors.cpp).
std::unique_ptr<Floor> json_parse_floor(std::size_t size);

}  // namespace kqs_bench

#endif
