#!/usr/bin/python3
"""Writes the key-recovery known answers, computed without the library's code:
recovery_key_export.txt (an armoured key export file), recovery_vectors.txt
(the export's inputs, a backed-up session, a secret-storage key and secret,
key representations).

Uses Python's hashlib (PBKDF2-HMAC-SHA-512), hmac (HMAC-SHA-256, from which
HKDF is built here) and Debian's python3-cryptography (AES-256-CTR and CBC,
X25519). Base58 is written out below. All inputs are fixed, so a run gives
the same files. Run from this directory: /usr/bin/python3 make_recovery_vectors.py
"""
import base64
import hashlib
import hmac

from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric import x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b64(data):
    return base64.b64encode(data).decode().rstrip("=")


def hkdf(ikm, info, length):
    prk = hmac.digest(bytes(32), ikm, "sha256")
    out, block, n = b"", b"", 1
    while len(out) < length:
        block = hmac.digest(prk, block + info + bytes([n]), "sha256")
        out += block
        n += 1
    return out[:length]


def aes(mode, key, data, decrypt=False):
    cipher = Cipher(algorithms.AES(key), mode)
    op = cipher.decryptor() if decrypt else cipher.encryptor()
    return op.update(data) + op.finalize()


def base58(data):
    n = int.from_bytes(data, "big")
    digits = ""
    while n:
        n, r = divmod(n, 58)
        digits = ALPHABET[r] + digits
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + digits


def key_text(key, prefix=b"\x8b\x01", parity_flip=0):
    buf = prefix + key
    parity = parity_flip
    for b in buf:
        parity ^= b
    text = base58(buf + bytes([parity]))
    return " ".join(text[i:i + 4] for i in range(0, len(text), 4))


def x25519_public(secret):
    key = x25519.X25519PrivateKey.from_private_bytes(secret).public_key()
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def x25519_agree(secret, public):
    own = x25519.X25519PrivateKey.from_private_bytes(secret)
    return own.exchange(x25519.X25519PublicKey.from_public_bytes(public))


def session_object(seed):
    """A session as exported: the export form of a session key (165 bytes)."""
    session_key = b"\x01" + (7).to_bytes(4, "big") + bytes((seed + i) % 256 for i in range(160))
    return ('{"algorithm":"m.megolm.v1.aes-sha2","forwarding_curve25519_key_chain":[],'
            '"sender_key":"%s","sender_claimed_keys":{"ed25519":"%s"},'
            '"session_key":"%s"}' % (b64(bytes([seed]) * 32), b64(bytes([seed + 1]) * 32),
                                     b64(session_key)))


def key_export(lines):
    plaintext = ('[{"room_id":"!room:example.org","session_id":"%s",%s]'
                 % (b64(bytes(range(100, 132))), session_object(40)[1:] + "}")).encode()
    passphrase = "correct horse battery staple \u2713".encode()
    salt = bytes(range(16))
    iv = bytearray(range(0xf0, 0x100))
    iv[8] &= 0x7F
    rounds = 1000
    dk = hashlib.pbkdf2_hmac("sha512", passphrase, salt, rounds, 64)
    body = b"\x01" + salt + bytes(iv) + rounds.to_bytes(4, "big")
    body += aes(modes.CTR(bytes(iv)), dk[:32], plaintext)
    body += hmac.digest(dk[32:], body, "sha256")
    text = base64.b64encode(body).decode()
    armoured = ("-----BEGIN MEGOLM SESSION DATA-----\n"
                + "".join(text[i:i + 96] + "\n" for i in range(0, len(text), 96))
                + "-----END MEGOLM SESSION DATA-----\n")
    with open("recovery_key_export.txt", "w") as f:
        f.write(armoured)
    lines += ["# key export: recovery_key_export.txt holds the file",
              "passphrase = " + passphrase.hex(), "salt = " + salt.hex(),
              "iv = " + bytes(iv).hex(), "rounds = %d" % rounds,
              "plaintext = " + plaintext.hex(), ""]


def backup(lines):
    private = bytes(range(0x20, 0x40))
    ephemeral = bytes(range(0x60, 0x80))
    plaintext = session_object(70).encode()
    shared = x25519_agree(ephemeral, x25519_public(private))
    okm = hkdf(shared, b"", 80)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plaintext) + padder.finalize()
    ciphertext = aes(modes.CBC(okm[64:80]), okm[:32], padded)
    mac = hmac.digest(okm[32:64], b"", "sha256")[:8]
    lines += ["# backup session: the tag is HMAC-SHA-256 of the empty string, 8 bytes",
              "private = " + private.hex(), "public = " + b64(x25519_public(private)),
              "ephemeral = " + b64(x25519_public(ephemeral)), "ciphertext = " + b64(ciphertext),
              "mac = " + b64(mac), "plaintext = " + plaintext.hex(), ""]
    return private


def secret_storage(lines, backup_key):
    passphrase = "a storage passphrase".encode()
    salt = "kPHgkL1nVnbTj5DZFbyWnOzGCTKjoAkS"
    iterations = 5000
    key = hashlib.pbkdf2_hmac("sha512", passphrase, salt.encode(), iterations, 32)
    check_iv = bytearray(range(0x10, 0x20))
    check_iv[8] &= 0x7F
    okm = hkdf(key, b"", 64)
    check_mac = hmac.digest(okm[32:], aes(modes.CTR(bytes(check_iv)), okm[:32], bytes(32)),
                            "sha256")
    name = "m.megolm_backup.v1"
    secret = b64(backup_key).encode()
    iv = bytearray(range(0xa0, 0xb0))
    iv[8] &= 0x7F
    okm = hkdf(key, name.encode(), 64)
    ciphertext = aes(modes.CTR(bytes(iv)), okm[:32], secret)
    mac = hmac.digest(okm[32:], ciphertext, "sha256")
    lines += ["# secret storage: a passphrase key, its key check and one secret",
              "passphrase = " + passphrase.hex(), "salt = " + salt,
              "iterations = %d" % iterations, "key = " + key.hex(),
              "key_text = " + key_text(key),
              "check_iv = " + b64(bytes(check_iv)), "check_mac = " + b64(check_mac),
              "name = " + name, "secret = " + secret.hex(), "iv = " + b64(bytes(iv)),
              "ciphertext = " + b64(ciphertext), "mac = " + b64(mac), ""]


def representations(lines):
    lines.append("# key representations")
    for key in (bytes(32), bytes([0xff]) * 32, bytes(range(0x20, 0x40))):
        lines += ["key = " + key.hex(), "text = " + key_text(key), ""]
    key = bytes(range(0x20, 0x40))
    lines += ["# the same key under prefix 8b 02, and with its parity byte changed",
              "wrong_prefix = " + key_text(key, prefix=b"\x8b\x02"),
              "wrong_parity = " + key_text(key, parity_flip=0x10), ""]


def main():
    lines = ["# Written by make_recovery_vectors.py (hashlib, hmac, python3-cryptography;",
             "# not this library). Hex unless named b64 in the script.", ""]
    key_export(lines)
    backup_key = backup(lines)
    secret_storage(lines, backup_key)
    representations(lines)
    with open("recovery_vectors.txt", "w") as f:
        f.write("\n".join(lines))


main()
