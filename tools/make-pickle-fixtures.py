#!/usr/bin/env python3
"""Writes the pickle compatibility fixtures of tests/testthat/fixtures/pickles.

Each fixture is a pickle text as an earlier build stored it, with its pickle
key and the behaviour the object must still show once unpickled. Everything
here is made without the package: the JSON records are written by hand, and
the cryptography comes from Python's hashlib, hmac and base64 and from the
`openssl` command-line tool (X25519 and Ed25519 through raw keys wrapped in
DER, AES-256-CBC through `openssl enc`). The "random" bytes are derived from
labels, so running the script again writes the same files.

The fixtures are never regenerated: they stand for data that users have
stored. The script is kept to show how they were made.

    python3 tools/make-pickle-fixtures.py [output directory]
"""

import base64
import hashlib
import hmac
import os
import subprocess
import sys
import tempfile

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "tests", "testthat", "fixtures", "pickles")

# ----------------------------------------------------------------- primitives


def fixed_bytes(label, n):
    """n bytes that stand in for random ones, the same on every run."""
    out = b""
    block = 0
    while len(out) < n:
        out += hashlib.sha256(b"kq.seal pickle fixtures/" + label.encode() + bytes([block])).digest()
        block += 1
    return out[:n]


def hmac_sha256(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def hkdf(salt, ikm, info, n):
    """HKDF-SHA-256 (RFC 5869); an empty salt is HMAC's zero-padded key."""
    prk = hmac_sha256(salt, ikm)
    out, block, i = b"", b"", 1
    while len(out) < n:
        block = hmac_sha256(prk, block + info + bytes([i]))
        out += block
        i += 1
    return out[:n]


def openssl(args, data=None):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout


def temp_file(data):
    handle = tempfile.NamedTemporaryFile(delete=False)
    handle.write(data)
    handle.close()
    return handle.name


X25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b656e04220420")
X25519_PUBLIC_DER = bytes.fromhex("302a300506032b656e032100")
ED25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b657004220420")
ED25519_PUBLIC_DER = bytes.fromhex("302a300506032b6570032100")


def public_from_der(private_der, public_prefix):
    der = openssl(["pkey", "-inform", "DER", "-pubout", "-outform", "DER"], private_der)
    assert der[:len(public_prefix)] == public_prefix and len(der) == len(public_prefix) + 32
    return der[len(public_prefix):]


def x25519_public(secret):
    return public_from_der(X25519_PRIVATE_DER + secret, X25519_PUBLIC_DER)


def x25519(secret, peer_public):
    own = temp_file(X25519_PRIVATE_DER + secret)
    peer = temp_file(X25519_PUBLIC_DER + peer_public)
    try:
        out = openssl(["pkeyutl", "-derive", "-inkey", own, "-keyform", "DER",
                       "-peerkey", peer, "-peerform", "DER"])
    finally:
        os.unlink(own)
        os.unlink(peer)
    assert len(out) == 32
    return out


def ed25519_public(seed):
    return public_from_der(ED25519_PRIVATE_DER + seed, ED25519_PUBLIC_DER)


def ed25519_sign(seed, message):
    key = temp_file(ED25519_PRIVATE_DER + seed)
    data = temp_file(message)
    try:
        out = openssl(["pkeyutl", "-sign", "-inkey", key, "-keyform", "DER", "-rawin", "-in", data])
    finally:
        os.unlink(key)
        os.unlink(data)
    assert len(out) == 64
    return out


def aes_cbc_encrypt(key, iv, data):
    """AES-256-CBC with PKCS#7 padding (openssl enc's default)."""
    return openssl(["enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()], data)


def b64(data, padded=False):
    text = base64.b64encode(data).decode()
    return text if padded else text.rstrip("=")


def key_id_text(key_id):
    return b64(key_id.to_bytes(8, "big"))

# -------------------------------------------------------------- the envelope


def envelope(record, pickle_key):
    okm = hkdf(b"\x00", pickle_key, b"Pickle", 80)
    ciphertext = aes_cbc_encrypt(okm[:32], okm[64:80], record.encode())
    return b64(ciphertext + hmac_sha256(okm[32:64], ciphertext)[:8])

# ------------------------------------------------------------ JSON, by hand


def arr(data):
    return "[" + ",".join(str(b) for b in data) + "]"


def obj(*members):
    """A compact JSON object from (name, written value) pairs; None leaves the
    member out."""
    return "{" + ",".join('"%s":%s' % (name, value) for name, value in members
                          if value is not None) + "}"


def count_json(count):
    return obj(("Known", count)) if count is not None else obj(("Unknown", "null"))


VERSION = obj(("version", '"V1"'))

# ---------------------------------------------------------------- accounts


def account_record(a, form="Normal", counter_name="next_key_id", bare_fallback=False,
                   reorder=False, extra=None, private_order=None):
    signing = obj((form, arr(a["seed"] if form == "Normal" else a["expanded"])))
    private_ids = private_order or sorted(a["private"])
    one_time = obj((counter_name, a["next_id"]),
                   ("public_keys", obj(*[(str(i), arr(a["public"][i])) for i in sorted(a["public"])])),
                   ("private_keys", obj(*[(str(i), arr(a["private"][i])) for i in private_ids])))

    def fallback_entry(entry):
        if entry is None:
            return "null"
        key_id, secret, published = entry
        return obj(("key_id", key_id), ("key", arr(secret)), ("published", "true" if published else "false"))

    if bare_fallback:
        fallback = obj(("key_id", a["fallback_id"]))
    else:
        fallback = obj(("key_id", a["fallback_id"]),
                       ("fallback_key", fallback_entry(a["fallback"])),
                       ("previous_fallback_key", fallback_entry(a["previous_fallback"])))
    members = [("signing_key", signing), ("diffie_hellman_key", arr(a["identity"])),
               ("one_time_keys", one_time), ("fallback_keys", fallback)]
    if reorder:
        members.reverse()
    if extra:
        members.insert(1, extra)
    return obj(*members)


def olm_normal_message(ratchet_public, index, message_key, plaintext):
    keys = hkdf(b"", message_key, b"OLM_KEYS", 80)
    ciphertext = aes_cbc_encrypt(keys[:32], keys[64:80], plaintext.encode())
    body = (b"\x03" + b"\x0a\x20" + ratchet_public + b"\x10" + varint(index) +
            b"\x22" + varint(len(ciphertext)) + ciphertext)
    return body + hmac_sha256(keys[32:64], body)[:8]


def olm_pre_key_message(identity, base, one_time, inner):
    return (b"\x03" + b"\x0a\x20" + one_time + b"\x12\x20" + base + b"\x1a\x20" + identity +
            b"\x22" + varint(len(inner)) + inner)


def varint(n):
    out = b""
    while True:
        low = n & 0x7F
        n >>= 7
        if n:
            out += bytes([low | 0x80])
        else:
            return out + bytes([low])


def first_message_to(label, identity_public, one_time_public, plaintext):
    """A device's first message to an account: a pre-key message on a new
    session started with one of the account's one-time keys (3DH)."""
    i_a = fixed_bytes(label + "/sender identity", 32)
    e_a = fixed_bytes(label + "/sender base key", 32)
    t_a = fixed_bytes(label + "/sender ratchet key", 32)
    shared = x25519(i_a, one_time_public) + x25519(e_a, identity_public) + x25519(e_a, one_time_public)
    root_and_chain = hkdf(b"", shared, b"OLM_ROOT", 64)
    chain = root_and_chain[32:]
    inner = olm_normal_message(x25519_public(t_a), 0, hmac_sha256(chain, b"\x01"), plaintext)
    body = olm_pre_key_message(x25519_public(i_a), x25519_public(e_a), one_time_public, inner)
    return b64(x25519_public(i_a)), b64(body, padded=True)


def new_account(label, one_time_ids, unpublished_ids, fallback, previous_fallback, fallback_id, next_id):
    seed = fixed_bytes(label + "/ed25519 seed", 32)
    a = {
        "seed": seed,
        # The expanded form of the same key: SHA-512 of the seed, unclamped.
        "expanded": hashlib.sha512(seed).digest(),
        "identity": fixed_bytes(label + "/curve25519 identity", 32),
        "private": {i: fixed_bytes(label + "/one-time key %d" % i, 32) for i in one_time_ids},
        "next_id": next_id,
        "fallback_id": fallback_id,
        "fallback": None,
        "previous_fallback": None,
    }
    a["public"] = {i: x25519_public(a["private"][i]) for i in unpublished_ids}
    if fallback is not None:
        a["fallback"] = (fallback[0], fixed_bytes(label + "/fallback", 32), fallback[1])
    if previous_fallback is not None:
        a["previous_fallback"] = (previous_fallback[0], fixed_bytes(label + "/previous fallback", 32),
                                  previous_fallback[1])
    return a


def account_fixture(name, about, a, pickle_key, used_id, written):
    canonical = account_record(a, form=a.get("form", "Normal"))
    identity_public = x25519_public(a["identity"])
    sender, body = first_message_to(name, identity_public, x25519_public(a["private"][used_id]),
                                    "hello from a stored account")
    fields = [
        ("kind", "account"), ("about", about), ("pickle_key", pickle_key.hex()),
        ("pickle", envelope(written, pickle_key)), ("repickled", envelope(canonical, pickle_key)),
        ("curve25519", b64(identity_public)), ("ed25519", b64(ed25519_public(a["seed"]))),
        ("one_time_keys", one_time_list(a)),
        ("sign_input", '{"device_id":"KQSEAL","user_id":"@bot:example.org"}'),
    ]
    fields.append(("signature", b64(ed25519_sign(a["seed"], fields[-1][1].encode()))))
    fields += [("prekey_sender", sender), ("prekey_body", body),
               ("prekey_plaintext", "hello from a stored account")]
    # Answering the message uses up that one-time key.
    del a["private"][used_id]
    a["public"].pop(used_id, None)
    fields += [("one_time_keys_after", one_time_list(a)),
               ("pickle_after", envelope(account_record(a, form=a.get("form", "Normal")), pickle_key)),
               ("next_one_time_key_id", key_id_text(a["next_id"])),
               ("next_fallback_key_id", key_id_text(a["fallback_id"]))]
    return name, fields


def one_time_list(a):
    return " ".join("%s:%s" % (key_id_text(i), b64(a["public"][i])) for i in sorted(a["public"]))

# ------------------------------------------------------------ Olm sessions


def olm_record(s, type_last=False, omit_unknown_counts=False, omit_config=False, omit_null_parent=False):
    def count(c):
        return None if (c is None and omit_unknown_counts) else count_json(c)

    keys = obj(("identity_key", arr(s["keys"][0])), ("base_key", arr(s["keys"][1])),
               ("one_time_key", arr(s["keys"][2])))
    r = s["sending"]
    if r["type"] == "active":
        parent = arr(r["parent"]) if r["parent"] is not None else (None if omit_null_parent else "null")
        members = [("parent_ratchet_key", parent), ("ratchet_count", count(r["count"])),
                   ("active_ratchet", obj(("root_key", arr(r["root"])), ("ratchet_key", arr(r["own"])))),
                   ("symmetric_key_ratchet", obj(("key", arr(r["chain"])), ("index", r["index"])))]
    else:
        members = [("root_key", obj(("key", arr(r["root"])))), ("ratchet_key", arr(r["ratchet"])),
                   ("ratchet_count", count(r["count"]))]
    tag = ("type", '"%s"' % r["type"])
    sending = obj(*(members + [tag] if type_last else [tag] + members))
    chains = []
    for c in s["chains"]:
        skipped = "[" + ",".join(obj(("key", arr(k)), ("index", i)) for k, i in c["skipped"]) + "]"
        chains.append(obj(("ratchet_key", arr(c["ratchet"])),
                          ("hkdf_ratchet", obj(("key", arr(c["chain"])), ("index", c["index"]))),
                          ("skipped_message_keys", obj(("inner", skipped))),
                          ("ratchet_count", count(c["count"]))))
    return obj(("session_keys", keys), ("sending_ratchet", sending),
               ("receiving_chains", obj(("inner", "[" + ",".join(chains) + "]"))),
               ("config", None if omit_config else VERSION))


def chain_key_at(chain, from_index, to_index):
    for _ in range(to_index - from_index):
        chain = hmac_sha256(chain, b"\x02")
    return chain


def olm_send(s, plaintext):
    """The next message of an active sending ratchet, and the state moved on."""
    r = s["sending"]
    assert r["type"] == "active"
    message = olm_normal_message(x25519_public(r["own"]), r["index"], hmac_sha256(r["chain"], b"\x01"),
                                 plaintext)
    message_type = 1
    if not s["chains"]:
        message_type = 0
        message = olm_pre_key_message(s["keys"][0], s["keys"][1], s["keys"][2], message)
    r["chain"] = hmac_sha256(r["chain"], b"\x02")
    r["index"] += 1
    return message_type, b64(message, padded=True)


def peer_message(peer, index, plaintext):
    """A normal message from the peer, which keeps its own ratchet key pair
    and the start of its sending chain, apart from the session's state."""
    key = hmac_sha256(chain_key_at(peer["chain"], 0, index), b"\x01")
    return 1, b64(olm_normal_message(x25519_public(peer["secret"]), index, key, plaintext), padded=True)


def olm_receive(s, ratchet_public, index):
    """What receiving a message of the peer's ratchet key at `index` does to
    the session's state; returns False when it cannot be read."""
    chain = next((c for c in reversed(s["chains"]) if c["ratchet"] == ratchet_public), None)
    if chain is None:
        r = s["sending"]
        if r["type"] != "active":
            return False
        step = hkdf(r["root"], x25519(r["own"], ratchet_public), b"OLM_RATCHET", 64)
        count = None if r["count"] is None else r["count"] + 1
        chain = {"ratchet": ratchet_public, "chain": step[32:], "index": 0, "skipped": [], "count": count}
        s["chains"] = (s["chains"] + [chain])[-5:]
        s["sending"] = {"type": "inactive", "root": step[:32], "ratchet": ratchet_public, "count": count}
    if index < chain["index"]:
        kept = [k for k in chain["skipped"] if k[1] == index]
        if not kept:
            return False
        chain["skipped"].remove(kept[0])
        return True
    for i in range(chain["index"], index):
        chain["skipped"].append((hmac_sha256(chain["chain"], b"\x01"), i))
        chain["chain"] = hmac_sha256(chain["chain"], b"\x02")
    chain["skipped"] = chain["skipped"][-40:]
    chain["chain"] = hmac_sha256(chain["chain"], b"\x02")
    chain["index"] = index + 1
    return True


def olm_fixture(name, about, s, pickle_key, written, send, incoming):
    """`incoming`: (peer, index, plaintext) in the order the test reads them;
    a peer whose messages the session cannot read gives an error instead."""
    fields = [("kind", "olm_session"), ("about", about), ("pickle_key", pickle_key.hex()),
              ("pickle", envelope(written, pickle_key)), ("repickled", envelope(olm_record(s), pickle_key))]
    if send is not None:
        message_type, body = olm_send(s, send)
        fields += [("next_plaintext", send), ("next_type", str(message_type)), ("next_body", body)]
    for n, (peer, index, plaintext) in enumerate(incoming, start=1):
        message_type, body = peer_message(peer, index, plaintext)
        fields += [("message%d_type" % n, str(message_type)), ("message%d_body" % n, body)]
        if olm_receive(s, x25519_public(peer["secret"]), index):
            fields.append(("message%d_plaintext" % n, plaintext))
        else:
            fields.append(("message%d_error" % n, "olm decrypt failed"))
    fields.append(("pickle_after", envelope(olm_record(s), pickle_key)))
    return name, fields


def peer(label, session=None):
    """The peer behind one of the session's receiving chains: its ratchet key
    pair and the chain's start C_i,0. With `session`, a new ratchet key the
    session has not seen, its chain started by the root step from the
    session's active ratchet: R_i || C_i,0 = HKDF(R, DH(T_peer, T_own))."""
    secret = fixed_bytes(label + "/ratchet key", 32)
    if session is None:
        return {"secret": secret, "chain": fixed_bytes(label + "/chain start", 32)}
    r = session["sending"]
    step = hkdf(r["root"], x25519(secret, x25519_public(r["own"])), b"OLM_RATCHET", 64)
    return {"secret": secret, "chain": step[32:]}


def receiving_chain(p, index, kept, count):
    """The session's chain for peer `p` at `index`, holding the message keys
    of the indices in `kept`."""
    return {"ratchet": x25519_public(p["secret"]), "chain": chain_key_at(p["chain"], 0, index),
            "index": index, "count": count,
            "skipped": [(hmac_sha256(chain_key_at(p["chain"], 0, i), b"\x01"), i) for i in kept]}


def session_keys(label):
    return tuple(x25519_public(fixed_bytes(label + "/" + name, 32))
                 for name in ("identity key", "base key", "one-time key"))


def active_ratchet(label, parent, count, index):
    return {"type": "active", "parent": parent, "count": count, "root": fixed_bytes(label + "/root", 32),
            "own": fixed_bytes(label + "/own ratchet key", 32),
            "chain": fixed_bytes(label + "/sending chain", 32), "index": index}


# --------------------------------------------------------- Megolm sessions


def megolm_advance(ratchet, index):
    """One step: parts h..3 reseeded from the old part h, part h last."""
    n = (index + 1) & 0xFFFFFFFF
    h = 0 if n % (1 << 24) == 0 else 1 if n % (1 << 16) == 0 else 2 if n % (1 << 8) == 0 else 3
    parts = [ratchet[32 * k:32 * (k + 1)] for k in range(4)]
    source = parts[h]
    for k in range(3, h - 1, -1):
        parts[k] = hmac_sha256(source, bytes([k]))
    return b"".join(parts), n


def megolm_at(ratchet, index, target):
    while index != target:
        ratchet, index = megolm_advance(ratchet, index)
    return ratchet


def megolm_message(ratchet, index, seed, plaintext):
    keys = hkdf(b"", ratchet, b"MEGOLM_KEYS", 80)
    ciphertext = aes_cbc_encrypt(keys[:32], keys[64:80], plaintext.encode())
    body = b"\x03" + b"\x08" + varint(index) + b"\x12" + varint(len(ciphertext)) + ciphertext
    body += hmac_sha256(keys[32:64], body)[:8]
    return b64(body + ed25519_sign(seed, body))


def ratchet_json(ratchet, index, counter_first=False):
    members = [("inner", arr(ratchet)), ("counter", index)]
    return obj(*(members[::-1] if counter_first else members))


def outbound_record(o, form="Normal", omit_config=False, counter_first=False):
    secret = arr(o["seed"] if form == "Normal" else o["expanded"])
    return obj(("ratchet", ratchet_json(o["ratchet"], o["index"], counter_first)),
               ("signing_key", obj((form, secret))), ("config", None if omit_config else VERSION))


def outbound_fixture(name, about, o, pickle_key, written, form):
    public = ed25519_public(o["seed"])
    sharing = b"\x02" + o["index"].to_bytes(4, "big") + o["ratchet"] + public
    fields = [("kind", "megolm_outbound"), ("about", about), ("pickle_key", pickle_key.hex()),
              ("pickle", envelope(written, pickle_key)),
              ("repickled", envelope(outbound_record(o, form), pickle_key)),
              ("session_id", b64(public)), ("session_key", b64(sharing + ed25519_sign(o["seed"], sharing))),
              ("message_index", str(o["index"])), ("next_plaintext", "the next room message"),
              ("next_message", megolm_message(o["ratchet"], o["index"], o["seed"], "the next room message"))]
    o["ratchet"], o["index"] = megolm_advance(o["ratchet"], o["index"])
    fields.append(("pickle_after", envelope(outbound_record(o, form), pickle_key)))
    return name, fields


def inbound_record(i, omit_config=False, reorder=False, extra=None):
    members = [("initial_ratchet", ratchet_json(i["ratchet"], i["index"])),
               ("signing_key", arr(ed25519_public(i["seed"]))),
               ("signing_key_verified", "true" if i["verified"] else "false"),
               ("config", None if omit_config else VERSION)]
    if reorder:
        members.reverse()
    if extra:
        members.insert(2, extra)
    return obj(*members)


def inbound_fixture(name, about, i, pickle_key, written, readable, unreadable):
    public = ed25519_public(i["seed"])
    export = b"\x01" + i["index"].to_bytes(4, "big") + i["ratchet"] + public
    canonical = envelope(inbound_record(i), pickle_key)
    fields = [("kind", "megolm_inbound"), ("about", about), ("pickle_key", pickle_key.hex()),
              ("pickle", envelope(written, pickle_key)), ("repickled", canonical),
              ("session_id", b64(public)), ("first_known_index", str(i["index"])), ("export", b64(export))]
    # The sender's ratchet before the first known index, for a message the
    # session must refuse.
    before = fixed_bytes(name + "/earlier ratchet", 128)
    n = 0
    for index in readable:
        n += 1
        text = "room message %d" % index
        fields += [("message%d_body" % n,
                    megolm_message(megolm_at(i["ratchet"], i["index"], index), index, i["seed"], text)),
                   ("message%d_plaintext" % n, text), ("message%d_index" % n, str(index))]
    for index in unreadable:
        n += 1
        fields += [("message%d_body" % n, megolm_message(before, index, i["seed"], "too early")),
                   ("message%d_error" % n, "megolm decrypt failed")]
    # Decrypting moves only the working ratchet: the record stays the same.
    fields.append(("pickle_after", canonical))
    return name, fields

# ---------------------------------------------------------------- fixtures


def fixtures():
    out = []

    a = new_account("account-normal", [0, 1, 2], [1, 2], fallback=(1, False),
                    previous_fallback=(0, True), fallback_id=2, next_id=3)
    out.append(account_fixture(
        "account-normal", "Normal signing key, one published and two unpublished one-time keys, "
        "both fallback keys; all-zero pickle key", a, bytes(32), 1, account_record(a)))

    a = new_account("account-expanded", [5, 12], [12], fallback=None, previous_fallback=None,
                    fallback_id=0, next_id=13)
    a["form"] = "Expanded"
    written = account_record(a, form="Expanded", counter_name="key_id", bare_fallback=True,
                             reorder=True, extra=("device_note", '{"a":[1,2.5,"x"],"b":null}'),
                             private_order=[12, 5])
    out.append(account_fixture(
        "account-expanded", "Expanded signing key, counter named key_id, fallback keys without "
        "their optional members, members in reverse order, an unknown member, map not in order",
        a, fixed_bytes("account-expanded/pickle key", 32), 5, written))

    # Alice's side after some turns: active sending chain, two receiving
    # chains with kept keys.
    label = "olm-active"
    b0, b1 = peer(label + "/peer 0"), peer(label + "/peer 1")
    s = {"keys": session_keys(label),
         "sending": active_ratchet(label, x25519_public(b1["secret"]), 3, 4),
         "chains": [receiving_chain(b0, 6, [2, 4], 1), receiving_chain(b1, 2, [0], 2)]}
    b2 = peer(label + "/peer 2", s)
    out.append(olm_fixture(
        "olm-active", "active sending ratchet with parent key and known counts, two receiving "
        "chains with kept keys", s, fixed_bytes(label + "/pickle key", 32), olm_record(s),
        "the next message", [(b0, 4, "kept key"), (b1, 5, "ahead by three"),
                             (b2, 1, "a new ratchet key"), (b0, 4, "kept key, used")]))

    # "type" last and unknown counts written as {"Unknown":null}.
    label = "olm-unknown"
    c0 = peer(label + "/peer 0")
    s = {"keys": session_keys(label),
         "sending": active_ratchet(label, x25519_public(c0["secret"]), None, 300),
         "chains": [receiving_chain(c0, 9, [], None)]}
    c1 = peer(label + "/peer 1", s)
    out.append(olm_fixture(
        "olm-unknown-type-last", "\"type\" last in the sending ratchet, {\"Unknown\":null} counts",
        s, fixed_bytes(label + "/pickle key", 32), olm_record(s, type_last=True),
        "a message at index 300", [(c0, 11, "two ahead"), (c1, 0, "new chain, count unknown")]))

    # A session that has not heard back, without any optional member.
    label = "olm-minimal"
    s = {"keys": session_keys(label), "sending": active_ratchet(label, None, None, 1), "chains": []}
    d0 = peer(label + "/peer 0", s)
    out.append(olm_fixture(
        "olm-minimal", "no receiving chain yet (pre-key messages), no counts, no parent key, "
        "no config", s, fixed_bytes(label + "/pickle key", 32),
        olm_record(s, omit_unknown_counts=True, omit_config=True, omit_null_parent=True),
        "still a pre-key message", [(d0, 0, "the first reply")]))

    # Bob's side: inactive sending ratchet, two chains.
    label = "olm-inactive"
    e0, e1, e2 = peer(label + "/peer 0"), peer(label + "/peer 1"), peer(label + "/peer 2")
    s = {"keys": session_keys(label),
         "sending": {"type": "inactive", "root": fixed_bytes(label + "/root", 32),
                     "ratchet": x25519_public(e1["secret"]), "count": 1},
         "chains": [receiving_chain(e0, 3, [1], 0), receiving_chain(e1, 1, [], 1)]}
    out.append(olm_fixture(
        "olm-inactive", "inactive sending ratchet (the next message makes a new ratchet key)",
        s, fixed_bytes(label + "/pickle key", 32), olm_record(s), None,
        [(e1, 3, "two ahead"), (e0, 1, "kept key"), (e2, 0, "a new ratchet key while inactive"),
         (e0, 3, "the next one")]))

    label = "megolm-outbound-normal"
    o = {"seed": fixed_bytes(label + "/seed", 32), "ratchet": fixed_bytes(label + "/ratchet", 128), "index": 255}
    o["expanded"] = hashlib.sha512(o["seed"]).digest()
    out.append(outbound_fixture(
        "megolm-outbound-normal", "Normal signing key at index 255 (the next step moves part 2)",
        o, fixed_bytes(label + "/pickle key", 32), outbound_record(o), "Normal"))

    label = "megolm-outbound-expanded"
    o = {"seed": fixed_bytes(label + "/seed", 32), "ratchet": fixed_bytes(label + "/ratchet", 128),
         "index": 0x00FFFFFF}
    o["expanded"] = hashlib.sha512(o["seed"]).digest()
    out.append(outbound_fixture(
        "megolm-outbound-expanded", "Expanded signing key, no config, counter before inner, "
        "at index 2^24 - 1 (the next step moves every part)",
        o, fixed_bytes(label + "/pickle key", 32),
        outbound_record(o, "Expanded", omit_config=True, counter_first=True), "Expanded"))

    label = "megolm-inbound-verified"
    i = {"seed": fixed_bytes(label + "/seed", 32), "ratchet": fixed_bytes(label + "/ratchet", 128),
         "index": 5, "verified": True}
    out.append(inbound_fixture(
        "megolm-inbound-verified", "verified signing key, first known index 5",
        i, fixed_bytes(label + "/pickle key", 32), inbound_record(i), [9, 5, 256], [4]))

    label = "megolm-inbound-imported"
    i = {"seed": fixed_bytes(label + "/seed", 32), "ratchet": fixed_bytes(label + "/ratchet", 128),
         "index": 0x00FFFFFE, "verified": False}
    out.append(inbound_fixture(
        "megolm-inbound-imported", "unverified (imported) key, no config, members in reverse "
        "order, an unknown member, first known index 2^24 - 2",
        i, fixed_bytes(label + "/pickle key", 32),
        inbound_record(i, omit_config=True, reorder=True, extra=("note", '"imported"')),
        [0x01000000, 0x00FFFFFE], [0x00FFFFFD]))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, fields in fixtures():
        with open(os.path.join(OUT, name + ".dcf"), "w") as f:
            for key, value in fields:
                assert "\n" not in value and value == value.strip()
                f.write("%s: %s\n" % (key, value))
        print("wrote", name)


if __name__ == "__main__":
    main()
