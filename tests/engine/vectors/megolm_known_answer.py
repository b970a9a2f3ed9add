#!/usr/bin/env python3
"""Writes megolm_known_answer.txt: Megolm ratchet states and one complete
message, computed without the library's code.

Only Python's hashlib/hmac (ratchet HMACs, HKDF-SHA-256) and the openssl
command line tool (AES-256-CBC with PKCS#7 padding, Ed25519 signing from a
raw seed) are used. The ratchet is stepped one index at a time, never with
the fast advance the library uses, so the file checks that advance too.

Run once from this directory (about a minute): python3 megolm_known_answer.py
"""
import hashlib
import hmac
import os
import subprocess
import tempfile

OUT = "megolm_known_answer.txt"
PKCS8_ED25519_PREFIX = bytes.fromhex("302e020100300506032b657004220420")


def h(key, k):
    return hmac.digest(key, bytes([k]), "sha256")


def step(parts, i):
    """One ratchet step from index i to i + 1 (mod 2^32)."""
    n = (i + 1) & 0xFFFFFFFF
    if n % (1 << 24) == 0:
        low = 0
    elif n % (1 << 16) == 0:
        low = 1
    elif n % (1 << 8) == 0:
        low = 2
    else:
        low = 3
    new = list(parts)
    for k in range(3, low - 1, -1):
        new[k] = h(parts[low], k)
    return new, n


def split(ratchet):
    return [ratchet[32 * j: 32 * (j + 1)] for j in range(4)]


def hkdf(ikm, info, length):
    prk = hmac.digest(bytes(32), ikm, "sha256")
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.digest(prk, block + info + bytes([counter]), "sha256")
        out += block
        counter += 1
    return out[:length]


def openssl(args, data, tmp):
    path = os.path.join(tmp, "in.bin")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run(["openssl", *args, "-in", path], check=True,
                          capture_output=True).stdout


def ed25519(seed, message, tmp):
    key = os.path.join(tmp, "key.der")
    with open(key, "wb") as f:
        f.write(PKCS8_ED25519_PREFIX + seed)
    public = openssl(["pkey", "-inform", "DER", "-pubout", "-outform", "DER"], key_bytes(key), tmp)
    signature = openssl(["pkeyutl", "-sign", "-keyform", "DER", "-inkey", key, "-rawin"],
                        message, tmp)
    return public[-32:], signature


def key_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def varint(value):
    out = b""
    while value >= 0x80:
        out += bytes([value & 0x7F | 0x80])
        value >>= 7
    return out + bytes([value])


def stepping_cases(ratchet, start, targets):
    parts, i, cases = split(ratchet), start, []
    for target in sorted(targets):
        while i != target:
            parts, i = step(parts, i)
        cases.append((start, ratchet, target, b"".join(parts)))
    return cases


def message_case(tmp):
    ratchet = hashlib.sha512(b"megolm known answer ratchet, first half").digest() + \
        hashlib.sha512(b"megolm known answer ratchet, second half").digest()
    index = 0x012345
    seed = hashlib.sha256(b"megolm known answer signing key").digest()
    plaintext = b'{"type":"m.room.message","content":{"msgtype":"m.text","body":"hello"}}'

    keys = hkdf(ratchet, b"MEGOLM_KEYS", 80)
    aes_key, mac_key, iv = keys[:32], keys[32:64], keys[64:]
    ciphertext = openssl(["enc", "-aes-256-cbc", "-K", aes_key.hex(), "-iv", iv.hex()],
                         plaintext, tmp)
    body = bytes([3]) + b"\x08" + varint(index) + b"\x12" + varint(len(ciphertext)) + ciphertext
    mac = hmac.digest(mac_key, body, "sha256")[:8]
    public, signature = ed25519(seed, body + mac, tmp)

    common = index.to_bytes(4, "big") + ratchet + public
    _, key_signature = ed25519(seed, bytes([2]) + common, tmp)
    next_parts, _ = step(split(ratchet), index)
    return {
        "seed": seed, "ratchet": ratchet, "index": index.to_bytes(4, "big"),
        "plaintext": plaintext, "public_key": public,
        "session_key": bytes([2]) + common + key_signature,
        "export_key": bytes([1]) + common,
        "message": body + mac + signature,
        "next_ratchet": b"".join(next_parts),
    }


def main():
    ratchet = bytes(range(128))
    boundaries = [1, 0xFF, 0x100, 0x101, 0xFFFF, 0x10000, 0x10001, 0x1FF00, 0xFFFFFF,
                  0x1000000, 0x1000005, 0x1010101]
    cases = stepping_cases(ratchet, 0, boundaries)
    cases += stepping_cases(ratchet, 0xFFFFFE10, [0xFFFFFEFF, 0xFFFFFF00, 0xFFFFFFFF])
    with tempfile.TemporaryDirectory() as tmp:
        message = message_case(tmp)
    with open(OUT, "w") as f:
        f.write("# Written by megolm_known_answer.py (Python hashlib/hmac and the openssl\n"
                "# command line tool, not this library). Ratchet cases: `ratchet` at\n"
                "# `start` stepped one index at a time to `target`.\n")
        for start, inner, target, expected in cases:
            f.write(f"\nstart = {start:08x}\nratchet = {inner.hex()}\n"
                    f"target = {target:08x}\nexpected = {expected.hex()}\n")
        f.write("\n# One message encrypted at `index` with `ratchet` and the Ed25519 key\n"
                "# whose seed is `seed`; the session keys at that index; the ratchet after.\n")
        for name, value in message.items():
            f.write(f"{name} = {value.hex()}\n")


if __name__ == "__main__":
    main()
