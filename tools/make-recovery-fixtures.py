#!/usr/bin/env python3
"""Writes the key-recovery fixtures of tests/testthat/fixtures/recovery:

  history.dcf        the sessions, the events they decrypt, the keys
  key-export.txt     a key export file holding two sessions and one entry
                     whose key is filed under another session id
  key-export-object.txt  a key export file whose contents are an object, not
                     an array of sessions
  room-keys.json     a key backup (GET /room_keys/keys) with the same two
                     sessions, one entry made for another backup key and one
                     whose plaintext is filed under another session id, and
                     one of another algorithm
  keyring-v1.dcf     a keyring pickle as the first keyring record version
                     stored it (no forwarding chain, no shared-history flag)

Everything is made without the package: Megolm messages, the pickle envelope
and the inbound group session record as tools/make-pickle-fixtures.py makes
them (its functions are reused), PBKDF2 from hashlib, AES-256-CTR through
`openssl enc`. The "random" bytes are derived from labels, so a run writes
the same files.

    python3 tools/make-recovery-fixtures.py [output directory]
"""

import base64
import hashlib
import json
import os
import runpy
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
fx = types.SimpleNamespace(**runpy.run_path(
    os.path.join(HERE, "make-pickle-fixtures.py"), run_name="pickle_fixtures"))

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    HERE, "..", "tests", "testthat", "fixtures", "recovery")

ROOM = "!history:example.org"
OTHER_ROOM = "!other:example.org"
ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def rand(label, n):
    return fx.fixed_bytes("recovery/" + label, n)


def aes_ctr(key, iv, data):
    if not data:
        return b""
    return fx.openssl(["enc", "-aes-256-ctr", "-K", key.hex(), "-iv", iv.hex()], data)


def key_text(key, prefix=b"\x8b\x01", parity_flip=0):
    buf = prefix + key
    parity = parity_flip
    for b in buf:
        parity ^= b
    n = int.from_bytes(buf + bytes([parity]), "big")
    digits = ""
    while n:
        n, r = divmod(n, 58)
        digits = ALPHABET[r] + digits
    return " ".join(digits[i:i + 4] for i in range(0, len(digits), 4))


def session(label, room, index, chain, shared_history):
    s = {"label": label, "room": room, "index": index, "seed": rand(label + "/seed", 32),
         "ratchet": rand(label + "/ratchet", 128), "chain": chain,
         "shared_history": shared_history,
         "sender_key": fx.b64(fx.x25519_public(rand(label + "/device", 32))),
         "claimed": fx.b64(fx.ed25519_public(rand(label + "/device signing", 32)))}
    s["public"] = fx.ed25519_public(s["seed"])
    s["id"] = fx.b64(s["public"])
    s["export"] = fx.b64(b"\x01" + index.to_bytes(4, "big") + s["ratchet"] + s["public"])
    return s


def session_object(s, with_ids, session_id=None):
    out = {}
    if with_ids:
        out["room_id"] = s["room"]
        out["session_id"] = session_id or s["id"]
    out.update({"algorithm": "m.megolm.v1.aes-sha2",
                "forwarding_curve25519_key_chain": s["chain"],
                "sender_key": s["sender_key"],
                "sender_claimed_keys": {"ed25519": s["claimed"]},
                "session_key": s["export"]})
    if s["shared_history"]:
        out["shared_history"] = True
    return out


def event(s, index, number, body):
    payload = json.dumps({"type": "m.room.message", "room_id": s["room"],
                          "content": {"msgtype": "m.text", "body": body}})
    if index >= s["index"]:
        ratchet = fx.megolm_at(s["ratchet"], s["index"], index)
    else:
        # The sender's ratchet before the exported index: never known here.
        ratchet = rand(s["label"] + "/earlier ratchet", 128)
    return {"event_id": "$%s-%d" % (s["label"], number), "room_id": s["room"],
            "sender": "@alice:example.org", "origin_server_ts": 1700000000000 + number,
            "content": {"algorithm": "m.megolm.v1.aes-sha2", "sender_key": s["sender_key"],
                        "device_id": "ALICE", "session_id": s["id"],
                        "ciphertext": fx.megolm_message(ratchet, index, s["seed"], payload)}}


def key_export(plaintext, passphrase, rounds):
    salt, iv = rand("export salt", 16), bytearray(rand("export iv", 16))
    iv[8] &= 0x7F
    derived = hashlib.pbkdf2_hmac("sha512", passphrase.encode(), salt, rounds, 64)
    body = b"\x01" + salt + bytes(iv) + rounds.to_bytes(4, "big")
    body += aes_ctr(derived[:32], bytes(iv), plaintext)
    body += fx.hmac_sha256(derived[32:], body)
    text = base64.b64encode(body).decode()
    lines = [text[i:i + 96] for i in range(0, len(text), 96)]
    return "-----BEGIN MEGOLM SESSION DATA-----\n" + "\n".join(lines) + \
        "\n-----END MEGOLM SESSION DATA-----\n"


def backup_entry(s, public, label, plaintext=None, mac_key_public=None):
    plaintext = plaintext or json.dumps(session_object(s, False)).encode()
    ephemeral = rand(label + "/ephemeral", 32)
    okm = fx.hkdf(bytes(32), fx.x25519(ephemeral, public), b"", 80)
    mac = fx.hmac_sha256(okm[32:64], b"")[:8]
    if mac_key_public is not None:
        # The tag of an entry written for another backup key.
        other = fx.hkdf(bytes(32), fx.x25519(ephemeral, mac_key_public), b"", 80)
        mac = fx.hmac_sha256(other[32:64], b"")[:8]
    return {"first_message_index": s["index"], "forwarded_count": len(s["chain"]),
            "is_verified": not s["chain"],
            "session_data": {"ephemeral": fx.b64(fx.x25519_public(ephemeral)),
                             "ciphertext": fx.b64(fx.aes_cbc_encrypt(okm[:32], okm[64:80],
                                                                     plaintext)),
                             "mac": fx.b64(mac)}}


def storage_key_fields(passphrase, salt, iterations, backup_key):
    key = hashlib.pbkdf2_hmac("sha512", passphrase.encode(), salt.encode(), iterations, 32)
    check_iv = bytearray(rand("check iv", 16))
    check_iv[8] &= 0x7F
    okm = fx.hkdf(bytes(32), key, b"", 64)
    check_mac = fx.hmac_sha256(okm[32:], aes_ctr(okm[:32], bytes(check_iv), bytes(32)))
    name = "m.megolm_backup.v1"
    iv = bytearray(rand("secret iv", 16))
    iv[8] &= 0x7F
    okm = fx.hkdf(bytes(32), key, name.encode(), 64)
    ciphertext = aes_ctr(okm[:32], bytes(iv), fx.b64(backup_key).encode())
    description = {"algorithm": "m.secret_storage.v1.aes-hmac-sha2",
                   "passphrase": {"algorithm": "m.pbkdf2", "salt": salt,
                                  "iterations": iterations},
                   "iv": fx.b64(bytes(check_iv)), "mac": fx.b64(check_mac)}
    secret = {"encrypted": {"KEYID": {"iv": fx.b64(bytes(iv)), "ciphertext": fx.b64(ciphertext),
                                      "mac": fx.b64(fx.hmac_sha256(okm[32:], ciphertext))}}}
    return [("storage_passphrase", passphrase), ("storage_recovery_key", key_text(key)),
            ("storage_description", json.dumps(description)), ("storage_secret_name", name),
            ("storage_secret", json.dumps(secret))]


def keyring_v1(s, pickle_key):
    inbound = fx.inbound_record({"seed": s["seed"], "ratchet": s["ratchet"], "index": s["index"],
                                 "verified": False})
    entry = fx.obj(("room_id", fx.arr(s["room"].encode())),
                   ("sender_key", fx.arr(base64.b64decode(s["sender_key"] + "="))),
                   ("claimed_signing_key", fx.arr(base64.b64decode(s["claimed"] + "="))),
                   ("session", inbound))
    return fx.envelope('{"version":1,"sessions":[%s]}' % entry, pickle_key)


def main():
    os.makedirs(OUT, exist_ok=True)
    first = session("first", ROOM, 3, [], True)
    forwarded_by = fx.b64(fx.x25519_public(rand("forwarding device", 32)))
    second = session("second", OTHER_ROOM, 0, [forwarded_by], False)
    stray = session("stray", ROOM, 0, [], False)
    events = [event(first, 3, 1, "the first known message"), event(first, 9, 2, "later on"),
              event(second, 1, 3, "in the other room"),
              event(first, 2, 4, "before the first known index")]

    passphrase = "correct horse battery staple \u2713"
    rounds = 1000
    entries = [session_object(s, True) for s in (first, second)]
    entries.append(session_object(stray, True, session_id=first["id"]))
    with open(os.path.join(OUT, "key-export.txt"), "w") as f:
        f.write(key_export(json.dumps(entries).encode(), passphrase, rounds))
    with open(os.path.join(OUT, "key-export-object.txt"), "w") as f:
        f.write(key_export(json.dumps({"sessions": entries}).encode(), passphrase, rounds))

    backup_key = rand("backup key", 32)
    public = fx.x25519_public(backup_key)
    other_public = fx.x25519_public(rand("another backup key", 32))
    wrong_id = json.dumps(session_object(stray, False)).encode()
    other_algorithm = session_object(stray, False)
    other_algorithm["algorithm"] = "m.megolm.v2.aes-sha2"
    rooms = {ROOM: {"sessions": {
        first["id"]: backup_entry(first, public, "first"),
        stray["id"]: backup_entry(stray, public, "stray", mac_key_public=other_public)}},
        OTHER_ROOM: {"sessions": {
            second["id"]: backup_entry(second, public, "second"),
            fx.b64(fx.ed25519_public(rand("unfiled", 32))):
                backup_entry(stray, public, "unfiled", plaintext=wrong_id),
            stray["id"]: backup_entry(stray, public, "algorithm",
                                      plaintext=json.dumps(other_algorithm).encode())}}}
    with open(os.path.join(OUT, "room-keys.json"), "w") as f:
        json.dump({"rooms": rooms}, f, indent=1)
        f.write("\n")

    pickle_key = rand("keyring pickle key", 32)
    with open(os.path.join(OUT, "keyring-v1.dcf"), "w") as f:
        f.write("pickle_key: %s\npickle: %s\n" % (pickle_key.hex(), keyring_v1(first, pickle_key)))

    fields = [("export_passphrase", passphrase), ("export_rounds", str(rounds)),
              ("backup_public_key", fx.b64(public)), ("backup_key_base64", fx.b64(backup_key)),
              ("backup_recovery_key", key_text(backup_key)),
              ("stray_session_id", stray["id"])]
    for name, s in (("first", first), ("second", second)):
        fields += [(name + "_room_id", s["room"]), (name + "_session_id", s["id"]),
                   (name + "_first_index", str(s["index"])), (name + "_sender_key", s["sender_key"]),
                   (name + "_claimed_ed25519", s["claimed"]),
                   (name + "_chain", ",".join(s["chain"])),
                   (name + "_shared_history", "TRUE" if s["shared_history"] else "FALSE")]
    # Key texts of fixed keys, and of one key under another prefix or with
    # its parity byte changed.
    fields += [("zero_key_text", key_text(bytes(32))), ("ff_key_text", key_text(b"\xff" * 32)),
               ("wrong_prefix_text", key_text(backup_key, prefix=b"\x8b\x02")),
               ("wrong_parity_text", key_text(backup_key, parity_flip=1))]
    fields += storage_key_fields("a storage passphrase", "kPHgkL1nVnbTj5DZFbyWnOzGCTKjoAkS",
                                 5000, backup_key)
    fields.append(("events", json.dumps(events)))
    fields.append(("bodies", json.dumps(["the first known message", "later on",
                                         "in the other room", None])))
    with open(os.path.join(OUT, "history.dcf"), "w") as f:
        for key, value in fields:
            assert "\n" not in value
            f.write("%s: %s\n" % (key, value))
    print("wrote", OUT)


if __name__ == "__main__":
    main()
