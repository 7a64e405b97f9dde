#!/usr/bin/env python3
"""Whether a patch reproduces the right document, with numbers exact:

    verify.py LEFT PATCH RIGHT [RESULT]

applies PATCH to LEFT with python3-jsonpatch (the independent applier) and
compares with RIGHT; with RESULT (what the patch's own tool made of LEFT and
PATCH), compares that with RIGHT too. Prints one word per comparison:
"ok", "digits" (equal only when numbers are compared as float64: some
number came out as another decimal), "wrong" (a different document) or
"fails" (the patch does not apply), and a difference of each that
is not ok on standard error.

Every document is parsed with decimal.Decimal for non-integers, so that
numbers compare by exact value: 1.0 equals 1, a rounded digit does not.
A boolean is never equal to a number, whatever Python's == says.
"""
import decimal
import json
import sys

import jsonpatch


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f, parse_float=decimal.Decimal)


def kind(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, decimal.Decimal)):
        return "number"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "array"
    return "object"


def same_number(a, b, exact):
    if exact:
        return decimal.Decimal(a) == decimal.Decimal(b)
    return float(a) == float(b)


def difference(a, b, exact=True):
    """The JSON Pointer of a place where a and b differ, or None; numbers
    compare by decimal value when exact, as float64 otherwise."""
    stack = [(a, b, "")]
    while stack:
        a, b, path = stack.pop()
        ka, kb = kind(a), kind(b)
        if ka != kb:
            return path or "/"
        if ka == "array":
            if len(a) != len(b):
                return (path or "") + " (length %d, not %d)" % (len(a), len(b))
            stack.extend((x, y, "%s/%d" % (path, i)) for i, (x, y) in enumerate(zip(a, b)))
        elif ka == "object":
            if a.keys() != b.keys():
                odd = sorted(a.keys() ^ b.keys())[0]
                return "%s/%s" % (path, odd.replace("~", "~0").replace("/", "~1"))
            for k in a:
                stack.append((a[k], b[k], "%s/%s" % (path, k.replace("~", "~0").replace("/", "~1"))))
        elif ka == "number":
            if not same_number(a, b, exact):
                return path or "/"
        elif a != b:
            return path or "/"
    return None


def verdict(what, result, right):
    where = difference(result, right)
    if where is None:
        return "ok"
    print("%s: a difference at %s" % (what, where), file=sys.stderr)
    return "digits" if difference(result, right, exact=False) is None else "wrong"


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit("usage: verify.py LEFT PATCH RIGHT [RESULT]")
    left, patch, right = load(argv[1]), load(argv[2]), load(argv[3])
    words = []
    try:
        words.append(verdict("jsonpatch", jsonpatch.apply_patch(left, patch, in_place=True), right))
    except (jsonpatch.JsonPatchException, jsonpatch.JsonPointerException, TypeError, KeyError,
            IndexError) as e:
        print("jsonpatch: %s" % e, file=sys.stderr)
        words.append("fails")
    if len(argv) == 5:
        try:
            result = load(argv[4])
        except (ValueError, OSError) as e:
            print("own: %s" % e, file=sys.stderr)
            words.append("fails")
        else:
            words.append(verdict("own", result, right))
    print(" ".join(words))


if __name__ == "__main__":
    sys.setrecursionlimit(100000)
    main(sys.argv)
