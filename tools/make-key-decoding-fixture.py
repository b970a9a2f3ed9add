#!/usr/bin/env python3
"""Writes tests/testthat/fixtures/ed25519-key-decoding.dcf: inbound group
session pickles whose signing key is one of four 32-byte encodings that
decompress under loose rules (y taken mod p, the sign of x = 0 ignored) but
not under RFC 8032's, and one whose key is a valid point, as a control. The
envelope and records are made as tools/make-pickle-fixtures.py makes them
(its functions are reused), without the package.

    python3 tools/make-key-decoding-fixture.py [output file]
"""

import os
import runpy
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# The pickle fixture script's helpers, loaded without running its main part.
fixtures = types.SimpleNamespace(**runpy.run_path(
    os.path.join(HERE, "make-pickle-fixtures.py"), run_name="pickle_fixtures"))

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    HERE, "..", "tests", "testthat", "fixtures", "ed25519-key-decoding.dcf")

P = 2**255 - 19


def encoding(y, sign):
    return (y | (sign << 255)).to_bytes(32, "little")


CASES = [
    ("y_p", encoding(P, 0), "refused"),
    ("y_p_plus_1", encoding(P + 1, 0), "refused"),
    ("x0_sign_y_1", encoding(1, 1), "refused"),
    ("x0_sign_y_p_minus_1", encoding(P - 1, 1), "refused"),
    ("y_1", encoding(1, 0), "accepted"),
]


def record(key):
    ratchet = fixtures.fixed_bytes("key decoding/ratchet", 128)
    return fixtures.obj(("initial_ratchet", fixtures.obj(("inner", fixtures.arr(ratchet)),
                                                         ("counter", "0"))),
                        ("signing_key", fixtures.arr(key)),
                        ("signing_key_verified", "false"),
                        ("config", fixtures.VERSION))


def main():
    pickle_key = fixtures.fixed_bytes("key decoding/pickle key", 32)
    lines = ["pickle_key: " + pickle_key.hex()]
    for name, key, outcome in CASES:
        lines += [f"{name}_key: {fixtures.b64(key)}",
                  f"{name}_pickle: {fixtures.envelope(record(key), pickle_key)}",
                  f"{name}_outcome: {outcome}"]
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
