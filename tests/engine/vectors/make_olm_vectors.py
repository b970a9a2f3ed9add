#!/usr/bin/env python3
"""Writes olm_conversation.txt: a fixed Olm conversation computed step by step.

Independent of the package's own code: HMAC-SHA-256 and HKDF come from
Python's hmac/hashlib, X25519 and AES-256-CBC from the `openssl` command line
tool. Run from this directory:  python3 make_olm_vectors.py > olm_conversation.txt

Conversation: Alice starts a session with Bob's one-time key and sends two
pre-key messages on her first chain (T_0); Bob answers twice on a new chain
(T_1); Alice answers once on another new chain (T_2).
"""
import hashlib
import hmac
import os
import subprocess
import tempfile

X25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b656e04220420")
X25519_PUBLIC_DER = bytes.fromhex("302a300506032b656e032100")


def openssl(*args, data=b""):
    return subprocess.run(["openssl", *args], input=data, capture_output=True,
                          check=True).stdout


def with_file(content, action):
    fd, path = tempfile.mkstemp()
    try:
        os.write(fd, content)
        os.close(fd)
        return action(path)
    finally:
        os.unlink(path)


def x25519_public(secret):
    der = with_file(X25519_PRIVATE_DER + secret, lambda key: openssl(
        "pkey", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER"))
    assert der[:len(X25519_PUBLIC_DER)] == X25519_PUBLIC_DER
    return der[len(X25519_PUBLIC_DER):]


def x25519(secret, peer_public):
    def derive(key):
        return with_file(X25519_PUBLIC_DER + peer_public, lambda peer: openssl(
            "pkeyutl", "-derive", "-keyform", "DER", "-inkey", key,
            "-peerform", "DER", "-peerkey", peer))
    out = with_file(X25519_PRIVATE_DER + secret, derive)
    assert len(out) == 32 and any(out)
    return out


def aes256_cbc(key, iv, plaintext):
    return openssl("enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex(), data=plaintext)


def hkdf(salt, ikm, info, length):
    prk = hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()
    okm, block, counter = b"", b"", 1
    while len(okm) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        okm += block
        counter += 1
    return okm[:length]


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def field(tag, value):
    return bytes([tag]) + varint(len(value)) + value


def fixed_secret(label):
    return hashlib.sha256(b"kq.seal olm vector: " + label.encode()).digest()


def show(case):
    for name, value in case:
        print(f"{name} = {value.hex() if isinstance(value, bytes) else value}")
    print()


class Chain:
    """A sending chain C_i,j with its ratchet key pair and root key R_i."""

    def __init__(self, root_key, chain_key, ratchet_secret):
        self.root_key, self.chain_key = root_key, chain_key
        self.ratchet_secret = ratchet_secret
        self.ratchet_public = x25519_public(ratchet_secret)
        self.index = 0

    def seal(self, plaintext):
        message_key = hmac.new(self.chain_key, b"\x01", hashlib.sha256).digest()
        keys = hkdf(None, message_key, b"OLM_KEYS", 80)
        aes_key, mac_key, iv = keys[:32], keys[32:64], keys[64:]
        body = (b"\x03" + field(0x0A, self.ratchet_public)
                + bytes([0x10]) + varint(self.index)
                + field(0x22, aes256_cbc(aes_key, iv, plaintext)))
        message = body + hmac.new(mac_key, body, hashlib.sha256).digest()[:8]
        record = [("chain_index", str(self.index)), ("chain_key", self.chain_key),
                  ("message_key", message_key), ("aes_key", aes_key),
                  ("mac_key", mac_key), ("iv", iv)]
        self.chain_key = hmac.new(self.chain_key, b"\x02", hashlib.sha256).digest()
        self.index += 1
        return message, record


def root_step(root_key, own_secret, peer_public):
    out = hkdf(root_key, x25519(own_secret, peer_public), b"OLM_RATCHET", 64)
    return out[:32], out[32:]


def main():
    names = ["alice_identity", "bob_identity", "bob_one_time", "alice_base",
             "alice_ratchet_0", "bob_ratchet_1", "alice_ratchet_2"]
    secret = {name: fixed_secret(name) for name in names}
    public = {name: x25519_public(secret[name]) for name in names}

    shared = (x25519(secret["alice_identity"], public["bob_one_time"])
              + x25519(secret["alice_base"], public["bob_identity"])
              + x25519(secret["alice_base"], public["bob_one_time"]))
    # The responder's order of terms must give the same S.
    assert shared == (x25519(secret["bob_one_time"], public["alice_identity"])
                      + x25519(secret["bob_identity"], public["alice_base"])
                      + x25519(secret["bob_one_time"], public["alice_base"]))
    initial = hkdf(None, shared, b"OLM_ROOT", 64)

    print("# An Olm conversation from fixed keys, written by make_olm_vectors.py")
    print("# (Python hmac/hashlib for HMAC-SHA-256 and HKDF, the openssl command")
    print("# line tool for X25519 and AES-256-CBC). First case: the keys and the")
    print("# initial agreement; then one case per message in sending order.")
    print()
    show([(f"{name}_secret", secret[name]) for name in names]
         + [(f"{name}_public", public[name]) for name in names]
         + [("shared_secret", shared), ("root_key", initial[:32]),
            ("chain_key", initial[32:])])

    session_keys = (field(0x0A, public["bob_one_time"]) + field(0x12, public["alice_base"])
                    + field(0x1A, public["alice_identity"]))
    alice = Chain(initial[:32], initial[32:], secret["alice_ratchet_0"])
    bob = Chain(*root_step(alice.root_key, secret["bob_ratchet_1"], alice.ratchet_public),
                secret["bob_ratchet_1"])
    alice_again = Chain(*root_step(bob.root_key, secret["alice_ratchet_2"], bob.ratchet_public),
                        secret["alice_ratchet_2"])

    plan = [
        ("alice", alice, 0, b"Hello, Bob"),
        ("alice", alice, 0, b""),
        ("bob", bob, 1, b"Hello, Alice: a reply that takes three AES blocks"),
        ("bob", bob, 1, b"0123456789abcdef"),
        ("alice", alice_again, 1, b"and back"),
    ]
    for sender, chain, message_type, plaintext in plan:
        message, record = chain.seal(plaintext)
        if message_type == 0:
            message = b"\x03" + session_keys + field(0x22, message)
        show([("sender", sender), ("type", str(message_type)), ("root_key", chain.root_key),
              ("ratchet_secret", chain.ratchet_secret)] + record
             + [("plaintext", plaintext), ("message", message)])


if __name__ == "__main__":
    main()
