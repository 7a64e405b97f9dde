#!/usr/bin/env python3
"""python3-jsonpatch as a user calls it, for bench/peers/run.sh:

    jsonpatch_peer.py diff LEFT RIGHT     prints jsonpatch.make_patch(LEFT, RIGHT)
    jsonpatch_peer.py apply DOC PATCH     prints jsonpatch.apply_patch(DOC, PATCH)

Documents are read with the standard json module's defaults (integers
exact, other numbers as floats) and written compact, without escaping
non-ASCII text.
"""
import json
import sys

import jsonpatch


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def dump(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False, separators=(",", ":")))
    sys.stdout.write("\n")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("diff", "apply"):
        sys.exit("usage: jsonpatch_peer.py diff LEFT RIGHT | apply DOC PATCH")
    a, b = load(argv[2]), load(argv[3])
    if argv[1] == "diff":
        dump(jsonpatch.make_patch(a, b).patch)
    else:
        dump(jsonpatch.apply_patch(a, b, in_place=True))


if __name__ == "__main__":
    main(sys.argv)
