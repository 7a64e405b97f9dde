#!/usr/bin/env python3
"""Writes the benchmark workloads: a LEFT and a RIGHT JSON document that
differ in known ways (python3, standard library only).

    bench/gen.py WORKLOAD --out DIR [--seed S] [--rate R] [--indent K] [size]

writes DIR/left.json and DIR/right.json (left.ndjson and right.ndjson for
ndjson) and DIR/manifest.json: the arguments, the sizes in bytes and what
was changed. The same arguments give the same bytes, on any Python 3 (only
random.random() is drawn from, whose sequence for a seed is fixed).

workloads (size option, default)
  records   --mb 10        an API dump {"meta", "users", "orders", "events"}
                           of nested records: unicode text, numbers of every
                           magnitude, booleans, nulls, nested arrays and a few
                           strings to escape. RIGHT: in about a quarter of the
                           records (R = 0.01) some scalars changed, keys added
                           or removed and array elements replaced; every array
                           keeps its length.
  wide      --n 1000000    one object of N keys with small values. RIGHT:
                           R of the values changed, R/2 of the keys removed,
                           R/2 added.
  inserts   --n 200000     an array of N small objects. RIGHT: R of them
                           deleted, R new ones inserted at random places.
  disjoint  --n 100000     two arrays of N small objects, pairwise different
                           (an alignment finds nothing in common).
  moves     --n 200000     an array of N small objects. RIGHT: N*R of them
                           moved to random places; every element keeps its
                           match (the hard case for a shortest edit script).
  array     --n 200000     an array of N flat records of about 230 bytes
                           (bench/compare.sh's inputs). RIGHT: R of them with
                           a changed score, R/10 without their email, ten
                           records appended.
  ndjson    --n 1000000    N lines of one event object each. RIGHT: R of the
                           lines changed, as many lines.
  deep      --depth 1000   one value nested D levels deep (--shape mixed,
                           array or object); the innermost scalar is 1 on the
                           left and 2 on the right.
--indent K pretty-prints records, wide, inserts, disjoint and moves.
"""

import argparse
import json
import os
import sys


class Draw:
    """Deterministic draws, all made from random.random(): its sequence for a
    seed is the same on every Python 3, unlike those of randint or choice."""

    def __init__(self, seed):
        import random
        self.random = random.Random(seed).random

    def below(self, n):
        return int(self.random() * n)

    def between(self, lo, hi):
        return lo + int(self.random() * (hi - lo + 1))

    def pick(self, items):
        return items[int(self.random() * len(items))]

    def chance(self, p):
        return self.random() < p

    def some(self, items, k):
        """k distinct items, in a drawn order."""
        pool = list(items)
        out = []
        for _ in range(k):
            out.append(pool.pop(int(self.random() * len(pool))))
        return out

    def hex(self, digits):
        """digits hexadecimal digits, 13 of them (52 bits) to a draw."""
        text = ""
        while len(text) < digits:
            text += "%013x" % int(self.random() * (1 << 52))
        return text[:digits]


# Text of many scripts, so that the decoders meet multi-byte UTF-8 as a real
# dump has it; SPECIAL holds the strings a writer has to escape.
GIVEN = ["Ada", "Björn", "Camille", "Dagný", "Émile", "Fatima", "Grzegorz", "Hélène",
         "Ingrid", "Jiří", "Keanu", "Łucja", "Mateo", "Niamh", "Oskar", "Priya",
         "Rūta", "Siobhán", "Thảo", "Umut", "Văn", "Wiebke", "Yara", "Zdeněk",
         "陈", "佐藤", "Ольга", "Νίκος", "فاطمة", "דוד", "민준", "Ayşe"]
FAMILY = ["Andersson", "Brennan", "Castillo", "Dvořák", "Eriksen", "Fernández",
          "Grønlund", "Horváth", "Iglesias", "Jovanović", "Kağıtçı", "Lindqvist",
          "Moreau", "Nakamura", "Ó Ceallaigh", "Petrenko", "Quiñones", "Rahman",
          "Schäfer", "van Dijk", "Wiśniewska", "山本", "Соколов", "Οικονόμου"]
PLACES = ["Aarhus", "Bogotá", "Chișinău", "Düsseldorf", "Évora", "Fès", "Gdańsk",
          "Hà Nội", "İzmir", "Jyväskylä", "Kraków", "Linköping", "México", "Nîmes",
          "大阪", "Санкт-Петербург", "Θεσσαλονίκη", "الدار البيضاء", "Tromsø"]
VOCABULARY = ("amber basalt cedar delta ember fjord granite harbor island juniper "
              "kelp lagoon meadow nectar orchid prairie quartz river summit tundra "
              "umber valley willow xylem yarrow zephyr über señal crème brûlée "
              "straße naïveté œuvre ångström 東京 データ 服务器 데이터 сервер δεδομένα "
              "שרת خادم 🌲 🐟 ★ → ½ ±").split()
SPECIAL = ["a\tb", "two\nlines", "say \"hi\"", "C:\\path\\to", "bell\u0007", "\u0000nul",
           "family 👨‍👩‍👧", "rtl \u202ehidden\u202c", "", "  ", "<b>&amp;</b>", "\u2028sep"]
LABELS = ["alpha", "beta", "gamma", "pro", "free", "trial", "eu-west", "us-east",
          "ap-south", "android", "ios", "desktop", "reseller", "staff", "dormant", "née"]
STATES = ["open", "authorised", "packed", "in-transit", "received", "void", "returned"]
MONEY = ["EUR", "USD", "JPY", "SEK", "CZK", "INR", "NZD"]
KINDS = ["signin", "signout", "tap", "checkout", "fault", "visit", "query"]
GRANTS = ["viewer", "editor", "admin", "auditor", "payer"]


def words(d, lo, hi):
    return " ".join(d.pick(VOCABULARY) for _ in range(d.between(lo, hi)))


def stamp(d):
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" % (
        d.between(2008, 2027), d.between(1, 12), d.between(1, 28), d.below(24),
        d.below(60), d.below(60), d.below(1000))


def any_number(d):
    """A number of one of the kinds a decoder meets: small and large integers
    (up to 2^53, still exact as a double), short decimals, tiny and huge
    magnitudes written with an exponent."""
    k = d.random()
    if k < 0.3:
        return d.between(-99, 99)
    if k < 0.5:
        return d.below(1 << 31)
    if k < 0.6:
        return (1 << 40) + d.below((1 << 53) - (1 << 40))
    if k < 0.8:
        return round((d.random() - 0.5) * 2000, d.below(7))
    if k < 0.9:
        return d.random() * 10.0 ** -d.between(3, 12)
    return (1 + 9 * d.random()) * 10.0 ** d.between(10, 300)


# ------------------------------------------------------------------ records

def user(d, i):
    u = {
        "id": i,
        "key": d.hex(32),
        "name": d.pick(GIVEN) + " " + d.pick(FAMILY),
        "email": "u%d@mail.%s" % (i, d.pick(["net", "io", "fr", "kr"])),
        "enabled": d.chance(0.8),
        "confirmed": d.pick([True, False, None]),
        "age": d.between(16, 95) if d.chance(0.9) else None,
        "rating": round(d.random() * 5, 3),
        "credit": any_number(d),
        "joined": stamp(d),
        "labels": d.some(LABELS, d.below(6)),
        "grants": [{"role": d.pick(GRANTS), "granted": stamp(d), "tier": d.between(1, 9)}
                   for _ in range(d.below(4))],
        "home": {
            "line1": "%d %s" % (d.between(1, 4999), words(d, 1, 3)),
            "town": d.pick(PLACES),
            "postcode": "%05d" % d.below(100000),
            "position": {"lat": round(d.random() * 180 - 90, 6),
                         "lon": round(d.random() * 360 - 180, 6)},
        },
        "about": words(d, 3, 24) if d.chance(0.7) else None,
        "invited_by": d.between(1, 20000) if d.chance(0.5) else None,
        "grid": [[d.below(10) for _ in range(3)] for _ in range(d.below(4))],
    }
    if d.chance(0.05):
        u["remark"] = d.pick(SPECIAL)
    return u


def order(d, i):
    lines = [{"sku": "P-%06d" % d.below(1000000), "count": d.between(1, 25),
              "unit": round(0.5 + d.random() * 1500, 2),
              "off": d.pick([0, 0.1, 0.15, 0.5, None])}
             for _ in range(d.between(1, 6))]
    return {
        "id": 2_000_000_000 + i,
        "buyer": d.between(1, 1_000_000),
        "state": d.pick(STATES),
        "currency": d.pick(MONEY),
        "sum": round(sum(x["unit"] * x["count"] for x in lines), 2),
        "lines": lines,
        "gift": d.chance(0.2),
        "comment": words(d, 2, 10) if d.chance(0.3) else None,
        "placed": stamp(d),
        "parcels_kg": [round(d.random() * 25, 3) for _ in range(d.below(5))],
    }


def event(d, i):
    kind = d.pick(KINDS)
    detail = {"session": d.hex(16), "ok": d.chance(0.95)}
    if kind == "query":
        detail["text"] = words(d, 1, 4)
        detail["hits"] = d.below(5000)
    elif kind == "fault":
        detail["status"] = d.between(400, 599)
        detail["reason"] = d.pick(SPECIAL) if d.chance(0.5) else words(d, 2, 8)
        detail["frames"] = ["f%02d" % d.below(100) for _ in range(d.between(1, 8))]
    elif kind == "checkout":
        detail["amount"] = any_number(d)
        detail["skus"] = [d.between(1, 1_000_000) for _ in range(d.between(1, 5))]
    else:
        detail["route"] = "/" + "/".join(d.pick(VOCABULARY) for _ in range(d.between(1, 4)))
    return {"id": 7_000_000_000_000 + i, "kind": kind,
            "at": 1_500_000_000_000 + d.below(100_000_000_000),
            "weight": d.random(), "detail": detail, "parent": None}


class Changer:
    """Copies a value with changes: a scalar replaced with probability
    p_scalar, a key removed or one added next to it with p_key, an array
    element replaced by a new one of the same shape with p_element. "id"
    keys stay as they are, so that records keep their identity."""

    def __init__(self, d, p_scalar, p_key, p_element):
        self.d = d
        self.p_scalar, self.p_key, self.p_element = p_scalar, p_key, p_element
        self.counts = {"scalars_changed": 0, "keys_added": 0, "keys_removed": 0,
                       "elements_replaced": 0}

    def other(self, v):
        """A scalar different from v."""
        d = self.d
        self.counts["scalars_changed"] += 1
        if v is None:
            return d.pick([0, "set", False, ""])
        if isinstance(v, bool):
            return not v
        if isinstance(v, int):
            return v + (1 + d.below(999)) * (1 if d.chance(0.5) else -1)
        if isinstance(v, float):
            return v * (1.5 + d.random()) if v else 0.25
        return v + "+" if d.chance(0.5) else words(d, 1, 4) + "!"

    def copy(self, v):
        d = self.d
        if isinstance(v, dict):
            out = {}
            for k, x in v.items():
                if k == "id":
                    out[k] = x
                    continue
                if d.chance(self.p_key):
                    self.counts["keys_removed"] += 1
                    continue
                out[k] = self.copy(x)
                if d.chance(self.p_key):
                    self.counts["keys_added"] += 1
                    out["new_" + k] = d.pick([d.below(100), words(d, 1, 3), None, False, [0]])
            return out
        if isinstance(v, list):
            out = []
            for x in v:
                if d.chance(self.p_element):
                    self.counts["elements_replaced"] += 1
                    out.append(self.like(x))
                else:
                    out.append(self.copy(x))
            return out
        if d.chance(self.p_scalar):
            return self.other(v)
        return v

    def like(self, v):
        """A new value of v's shape."""
        d = self.d
        if isinstance(v, dict):
            return {k: self.like(x) for k, x in v.items()}
        if isinstance(v, list):
            return [self.like(x) for x in v]
        if isinstance(v, str):
            return "%s-%d" % (d.pick(LABELS), d.below(1000))
        if v is None or isinstance(v, bool):
            return d.pick([True, False, None])
        if isinstance(v, int):
            return d.below(1_000_000)
        return d.random() * 100


def encoder(indent):
    if indent:
        return json.JSONEncoder(ensure_ascii=False, indent=indent).encode
    return json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode


def nested(encode, indent, level):
    """encode, for a value written `level` levels in: JSON text holds no raw
    line feed inside a string, so every line feed starts a line to indent."""
    if not indent:
        return encode
    pad = "\n" + " " * (indent * level)
    return lambda v: encode(v).replace("\n", pad)


class Pair:
    """The two files, written in large pieces."""

    def __init__(self, left, right):
        self.files = (open(left, "wb"), open(right, "wb"))
        self.parts = ([], [])
        self.pending = 0
        self.bytes = 0

    def both(self, text):
        data = text.encode()
        self.left(data)
        self.right(data)

    def left(self, data):
        """data: bytes, or text to encode."""
        if isinstance(data, str):
            data = data.encode()
        self.parts[0].append(data)
        self.pending += len(data)
        self.bytes += len(data)
        if self.pending > 1 << 22:
            self.flush()

    def right(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.parts[1].append(data)

    def flush(self):
        for f, parts in zip(self.files, self.parts):
            f.write(b"".join(parts))
            parts.clear()
        self.pending = 0

    def close(self):
        self.flush()
        for f in self.files:
            f.close()


def gen_records(a, d, out):
    ind = a.indent
    nl, sp = ("\n", " ") if ind else ("", "")
    # A touched record has about 4% of its scalars changed: a quarter of the
    # records touched gives about R of all scalars.
    p_record = min(1.0, 25 * a.rate)
    changer = Changer(d, 0.04, 0.01, 0.01)
    meta = {"producer": "bench/gen.py records", "seed": a.seed, "schema": 2,
            "taken": "2025-03-14T09:26:53Z", "origin": "https://api.example.org/v1/export",
            "paging": {"page": 1, "size": 1_000_000, "more": None}}
    out.both("{" + nl + " " * ind + '"meta":' + sp + nested(encoder(ind), ind, 1)(meta) + ",")
    encode = nested(encoder(ind), ind, 2)
    target = a.mb * 1_000_000
    sections = [("users", user, 0.55), ("orders", order, 0.85), ("events", event, 1.0)]
    counts = {}
    for s, (name, make, until) in enumerate(sections):
        out.both(nl + " " * ind + '"%s":%s[' % (name, sp))
        lead = nl + " " * (2 * ind)
        n = 0
        while n == 0 or out.bytes < target * until:
            rec = make(d, n)
            data = (("," if n else "") + lead + encode(rec)).encode()
            out.left(data)
            if d.chance(p_record):
                out.right(("," if n else "") + lead + encode(changer.copy(rec)))
            else:
                out.right(data)
            n += 1
        counts[name] = n
        out.both(nl + " " * ind + "]" + ("," if s + 1 < len(sections) else ""))
    out.both(nl + "}" + nl)
    return dict(records=counts, **changer.counts)


# ------------------------------------------------------------------ wide

def small(d):
    k = d.random()
    if k < 0.35:
        return d.below(1_000_000)
    if k < 0.6:
        return d.pick(VOCABULARY)
    if k < 0.75:
        return round(d.random() * 200 - 100, 4)
    if k < 0.9:
        return d.chance(0.5)
    return None


def gen_wide(a, d, out):
    ind, rate = a.indent, a.rate
    nl, sp, pad = ("\n", " ", " " * ind) if ind else ("", "", "")
    encode = encoder(0)
    left, right = [], []
    changed = removed = added = 0
    for i in range(a.n):
        key = '"k%07d_%s":' % (i, d.hex(4)) + sp
        v = small(d)
        entry = pad + key + encode(v)
        left.append(entry)
        x = d.random()
        if x < rate:
            w = small(d)
            while w == v and type(w) is type(v):
                w = small(d)
            right.append(pad + key + encode(w))
            changed += 1
        elif x < 1.5 * rate:
            removed += 1
        else:
            right.append(entry)
        if d.chance(0.5 * rate):
            right.append(pad + '"extra_%07d":' % i + sp + encode(small(d)))
            added += 1
    sep = "," + nl
    out.left("{" + nl + sep.join(left) + nl + "}\n")
    out.right("{" + nl + sep.join(right) + nl + "}\n")
    return {"keys_left": a.n, "keys_right": len(right), "values_changed": changed,
            "keys_removed": removed, "keys_added": added}


# ------------------------------------------------------------------ arrays

def item(d, i):
    return {"id": i, "name": d.pick(GIVEN) + " " + d.pick(FAMILY),
            "value": round(d.random() * 1000, 3), "ok": d.chance(0.7), "label": d.pick(LABELS)}


def write_arrays(a, out, left, right):
    ind = a.indent
    nl = "\n" if ind else ""
    encode = nested(encoder(ind), ind, 1)
    pad = " " * ind
    sep = "," + nl
    out.left("[" + nl + sep.join(pad + encode(x) for x in left) + nl + "]\n")
    out.right("[" + nl + sep.join(pad + encode(x) for x in right) + nl + "]\n")


def gen_inserts(a, d, out):
    left, right = [], []
    inserted = deleted = 0
    for i in range(a.n):
        x = item(d, i)
        left.append(x)
        if d.chance(a.rate):
            right.append(item(d, a.n + inserted))
            inserted += 1
        if d.chance(a.rate):
            deleted += 1
        else:
            right.append(x)
    write_arrays(a, out, left, right)
    return {"elements_left": len(left), "elements_right": len(right),
            "inserted": inserted, "deleted": deleted}


def gen_disjoint(a, d, out):
    # Two draws of their own: the same ids, nothing else in common (a name
    # drawn twice alike still comes with another value).
    other = Draw("disjoint-right:%d" % a.seed)
    left = [item(d, i) for i in range(a.n)]
    right = [item(other, i) for i in range(a.n)]
    for x, y in zip(left, right):
        if x == y:
            y["value"] = round(x["value"] + 0.5, 3)
    write_arrays(a, out, left, right)
    return {"elements_left": a.n, "elements_right": a.n}


def gen_moves(a, d, out):
    left = [item(d, i) for i in range(a.n)]
    right = list(left)
    moved = int(a.n * a.rate)
    for _ in range(moved):
        x = right.pop(d.below(len(right)))
        right.insert(d.below(len(right) + 1), x)
    write_arrays(a, out, left, right)
    return {"elements_left": a.n, "elements_right": a.n, "moved": moved}


def account(d, i):
    return {"id": i, "name": "user%d" % i, "email": "user%d@example.com" % i,
            "active": i % 3 != 0, "score": round(d.random() * 1000, 3),
            "tags": d.some(LABELS[:8], 3),
            "address": {"city": d.pick(PLACES), "zip": "%05d" % d.below(100000)}}


def gen_array(a, d, out):
    left = [account(d, i) for i in range(a.n)]
    right = [dict(x) for x in left]
    every = max(1, round(1 / a.rate)) if a.rate else 0
    changed = removed = 0
    if every:
        for x in right[::every]:
            x["score"] = round(x["score"] + 1, 3)
            changed += 1
        for x in right[::every * 10]:
            del x["email"]
            removed += 1
    right.extend({"id": a.n + i, "name": "new%d" % i} for i in range(10))
    # Written as json.dump writes by default (a space after each separator),
    # the way a script's output usually looks.
    encode = json.JSONEncoder(ensure_ascii=False).encode
    out.left("[" + ", ".join(map(encode, left)) + "]")
    out.right("[" + ", ".join(map(encode, right)) + "]")
    return {"elements_left": a.n, "elements_right": len(right), "scores_changed": changed,
            "emails_removed": removed, "appended": 10}


# ------------------------------------------------------------------ ndjson

def gen_ndjson(a, d, out):
    encode = encoder(0)
    changer = Changer(d, 0.25, 0.0, 0.0)
    changed = 0
    for i in range(a.n):
        rec = event(d, i)
        line = (encode(rec) + "\n").encode()
        out.left(line)
        if d.chance(a.rate):
            before = changer.counts["scalars_changed"]
            other = changer.copy(rec)
            if changer.counts["scalars_changed"] == before:
                other["weight"] = changer.other(rec["weight"])
            out.right(encode(other) + "\n")
            changed += 1
        else:
            out.right(line)
    return {"lines": a.n, "lines_changed": changed,
            "scalars_changed": changer.counts["scalars_changed"]}


# ------------------------------------------------------------------ deep

def gen_deep(a, d, out):
    opens, closes = [], []
    for level in range(a.depth):
        if a.shape == "object" or (a.shape == "mixed" and level % 2 == 0):
            opens.append('{"a":')
            closes.append("}")
        else:
            opens.append("[")
            closes.append("]")
    head, tail = "".join(opens), "".join(reversed(closes)) + "\n"
    out.left(head + "1" + tail)
    out.right(head + "2" + tail)
    return {"depth": a.depth, "shape": a.shape, "differences": 1}


WORKLOADS = {"records": gen_records, "wide": gen_wide, "inserts": gen_inserts,
             "disjoint": gen_disjoint, "moves": gen_moves, "array": gen_array,
             "ndjson": gen_ndjson, "deep": gen_deep}
DEFAULT_N = {"wide": 1_000_000, "inserts": 200_000, "disjoint": 100_000, "moves": 200_000,
             "array": 200_000, "ndjson": 1_000_000}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                epilog=__doc__.split("\n\n", 1)[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("workload", choices=sorted(WORKLOADS))
    p.add_argument("--out", required=True, metavar="DIR", help="where the pair is written")
    p.add_argument("--seed", type=int, default=1, help="another variant of the workload (1)")
    p.add_argument("--mb", type=float, default=10.0, help="records: size of LEFT in MB (10)")
    p.add_argument("--n", type=int, help="wide: keys; the others: elements or lines")
    p.add_argument("--depth", type=int, default=1000, help="deep: levels (1000)")
    p.add_argument("--shape", choices=["mixed", "array", "object"], default="mixed",
                   help="deep: what nests (mixed)")
    p.add_argument("--rate", type=float, default=0.01, help="how much differs (0.01)")
    p.add_argument("--indent", type=int, default=0, help="pretty-print with K spaces")
    a = p.parse_args(argv)
    if a.n is None:
        a.n = DEFAULT_N.get(a.workload, 0)
    if a.n < 0 or a.depth < 1 or a.mb <= 0 or not 0 <= a.rate <= 1 or a.indent < 0:
        p.error("sizes are positive, --rate is between 0 and 1")

    os.makedirs(a.out, exist_ok=True)
    ext = "ndjson" if a.workload == "ndjson" else "json"
    names = ("left." + ext, "right." + ext)
    paths = [os.path.join(a.out, n) for n in names]
    out = Pair(*paths)
    try:
        planted = WORKLOADS[a.workload](a, Draw("%s/%d" % (a.workload, a.seed)), out)
    finally:
        out.close()
    manifest = {"workload": a.workload, "seed": a.seed,
                "args": {k: v for k, v in sorted(vars(a).items()) if k != "out"},
                "left": names[0], "right": names[1],
                "left_bytes": os.path.getsize(paths[0]),
                "right_bytes": os.path.getsize(paths[1])}
    manifest.update(planted)
    text = json.dumps(manifest, ensure_ascii=False, indent=1) + "\n"
    with open(os.path.join(a.out, "manifest.json"), "w", encoding="utf-8") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
