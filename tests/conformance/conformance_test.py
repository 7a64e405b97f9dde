#!/usr/bin/env python3
"""kestrel-patch against an independent implementation, python3-jsonpatch.

    conformance_test.py KESTREL_PATCH [PAIRS]

On PAIRS random document pairs (default 300; KESTREL_CONFORMANCE_SEED picks
another sequence) of the kinds that break patch tools (deep and wide
values, arrays with insertions, removals, moves and duplicate elements,
integers above 2^53, decimals longer than a double holds, Unicode keys,
keys with "/" and "~", empty keys, booleans beside 0 and 1):

  1. `kestrel-patch diff LEFT RIGHT` (and with --check) applied by
     jsonpatch.apply_patch gives RIGHT;
  2. the patch of jsonpatch's make_patch(LEFT, RIGHT), applied by
     `kestrel-patch apply`, does what RFC 6902 says it does, and that is
     RIGHT where jsonpatch's make_patch is right;
  3. `kestrel-patch diff --merge LEFT RIGHT` applied by the RFC 7396 apply
     below gives RIGHT, and is refused with status 5 exactly where no merge
     patch can (a member whose new value is null).

Where jsonpatch and we disagree, a plain RFC 6902 apply of the test's own
(rfc6902_apply) decides: a case where jsonpatch is the wrong side (its
make_patch raises or makes a patch that does not give RIGHT, its
apply_patch refuses or misapplies a right patch) is tallied, not failed,
and the smallest of each kind is printed.

Documents are compared with numbers by exact decimal value (parsed with
decimal.Decimal) and booleans apart from numbers. The first failures
(KESTREL_CONFORMANCE_SHOWN, default 5) are printed with their documents.
Exit status 77 (skipped) when jsonpatch cannot be imported.
"""
import copy
import decimal
import json
import os
import random
import subprocess
import sys
import tempfile

try:
    import jsonpatch
except ImportError:
    # A python3 of its own (pyenv, a venv) does not see Debian's package;
    # the system's interpreter does.
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system) \
            and not os.environ.get("KESTREL_CONFORMANCE_REEXEC"):
        os.environ["KESTREL_CONFORMANCE_REEXEC"] = "1"
        os.execv(system, [system] + sys.argv)
    print("skipped: python3-jsonpatch is not importable (apt-get install python3-jsonpatch)")
    sys.exit(77)

SHOWN_FAILURES = int(os.environ.get("KESTREL_CONFORMANCE_SHOWN", "5"))


# ------------------------------------------------------------ JSON, exactly

def loads(text):
    return json.loads(text, parse_float=decimal.Decimal)


def dumps(v):
    """JSON text of v; a Decimal is written as its own digits."""
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, (int, decimal.Decimal)):
        return str(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, list):
        return "[" + ",".join(dumps(x) for x in v) + "]"
    return "{" + ",".join(dumps(k) + ":" + dumps(x) for k, x in v.items()) + "}"


def kind(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, decimal.Decimal)):
        return "number"
    return type(v).__name__


def same(a, b):
    """JSON equality: numbers by decimal value, a boolean never a number,
    members in any order."""
    ka = kind(a)
    if ka != kind(b):
        return False
    if ka == "list":
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if ka == "dict":
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if ka == "number":
        return decimal.Decimal(a) == decimal.Decimal(b)
    return a == b


def merge_apply(target, patch):
    """RFC 7396, section 2."""
    if not isinstance(patch, dict):
        return patch
    out = dict(target) if isinstance(target, dict) else {}
    for k, v in patch.items():
        if v is None:
            out.pop(k, None)
        else:
            out[k] = merge_apply(out.get(k), v)
    return out


def merge_clean(v):
    """Whether a merge patch can carry v as it is: no member of v, or of an
    object in it outside arrays, is null (a null member removes)."""
    if isinstance(v, dict):
        return all(x is not None and merge_clean(x) for x in v.values())
    return True


def merge_expressible(left, right):
    """Whether some merge patch turns left into right."""
    if not isinstance(right, dict):
        return True
    if not isinstance(left, dict):
        return merge_clean(right)
    for k, x in right.items():
        if k not in left:
            if x is None or not merge_clean(x):
                return False
        elif not same(left[k], x) and (x is None or not merge_expressible(left[k], x)):
            return False
    return True


class PatchFailure(Exception):
    pass


def rfc6902_apply(doc, patch):
    """RFC 6902 by the letter, on the values of loads(): the arbiter when
    jsonpatch and we disagree. Raises PatchFailure."""

    def tokens(pointer):
        if pointer == "":
            return []
        if not pointer.startswith("/"):
            raise PatchFailure("pointer without /: %r" % pointer)
        return [t.replace("~1", "/").replace("~0", "~") for t in pointer[1:].split("/")]

    def index(array, token, end_ok):
        if end_ok and token == "-":
            return len(array)
        if not (token == "0" or (token.isdigit() and token.isascii() and token[0] != "0")):
            raise PatchFailure("not an index: %r" % token)
        i = int(token)
        if i > len(array) or (i == len(array) and not end_ok):
            raise PatchFailure("index out of range: %r" % token)
        return i

    def get(root, toks):
        for t in toks:
            if isinstance(root, list):
                root = root[index(root, t, False)]
            elif isinstance(root, dict) and t in root:
                root = root[t]
            else:
                raise PatchFailure("no such path")
        return root

    def add(root, toks, value):
        if not toks:
            return value
        parent = get(root, toks[:-1])
        if isinstance(parent, list):
            parent.insert(index(parent, toks[-1], True), value)
        elif isinstance(parent, dict):
            parent[toks[-1]] = value
        else:
            raise PatchFailure("parent is a scalar")
        return root

    def remove(root, toks):
        value = get(root, toks)
        if not toks:
            raise PatchFailure("cannot remove the whole document")
        parent = get(root, toks[:-1])
        if isinstance(parent, list):
            del parent[index(parent, toks[-1], False)]
        else:
            del parent[toks[-1]]
        return root, value

    for op in patch:
        path = tokens(op["path"])
        name = op["op"]
        if name == "add":
            doc = add(doc, path, copy.deepcopy(op["value"]))
        elif name == "remove":
            doc, _ = remove(doc, path)
        elif name == "replace":
            get(doc, path)
            doc = add(remove(doc, path)[0], path, copy.deepcopy(op["value"])) if path \
                else copy.deepcopy(op["value"])
        elif name == "test":
            if not same(get(doc, path), op["value"]):
                raise PatchFailure("test failed")
        elif name in ("move", "copy"):
            source = tokens(op["from"])
            if name == "move" and path[:len(source)] == source and path != source:
                raise PatchFailure("move into its own child")
            value = copy.deepcopy(get(doc, source))
            if name == "move":
                doc, value = remove(doc, source)
            doc = add(doc, path, value)
        else:
            raise PatchFailure("unknown op %r" % name)
    return doc


def attempt(apply, doc, patch):
    """apply(doc, patch), or the exception it raised."""
    try:
        return apply(doc, patch)
    except Exception as e:  # a failure to apply is an outcome to compare
        return e


def same_outcome(a, b):
    """Both failed, or both gave the same document."""
    if isinstance(a, Exception) or isinstance(b, Exception):
        return isinstance(a, Exception) and isinstance(b, Exception)
    return same(a, b)


def describe(outcome):
    return "fails (%s)" % outcome if isinstance(outcome, Exception) else dumps(outcome)


# ------------------------------------------------------------ random pairs

KEYS = ["id", "name", "a", "b", "", " ", "a/b", "/", "~", "~0", "~1", "a~/b", "0", "01", "-",
        "ключ", "キー", "데이터", "naïve", "e\u0301", "🌲", "\u2028", "tab\tkey", 'q"uote',
        "back\\slash", "é/~"]
STRINGS = ["", "x", "hello world", "naïveté", "データ", "🌲🌲", "line\nfeed", "\u0000\u001f",
           'say "hi"', "back\\slash", "</script>", "a/b~c", "\u2028\u2029", "ß"]
BIG_INTS = ["9007199254740993", "9007199254740992", "-9007199254740993", "18446744073709551617",
            "123456789012345678901234567890", "-170141183460469231731687303715884105729"]
DECIMALS = ["0.1", "1.0", "1e0", "10e-1", "-0.0", "3.141592653589793238462643383279502884",
            "0.10000000000000000555111512312578270211815834045410156250001", "1e400",
            "-2.5E-400", "6.02214076e23", "1.7976931348623157e309", "123456789.123456789123456789"]


class Gen:
    def __init__(self, rng, nulls):
        self.r = rng
        self.nulls = nulls

    def key(self):
        r = self.r
        return r.choice(KEYS) if r.random() < 0.7 else r.choice(KEYS) + str(r.randrange(50))

    def number(self):
        r = self.r
        k = r.random()
        if k < 0.35:
            return r.randrange(-3, 4)
        if k < 0.55:
            return int(r.choice(BIG_INTS)) + r.randrange(-2, 3)
        if k < 0.8:
            return decimal.Decimal(r.choice(DECIMALS))
        return decimal.Decimal(r.randrange(-10**6, 10**6)).scaleb(-r.randrange(0, 25))

    def scalar(self):
        r = self.r
        k = r.random()
        if k < 0.4:
            return self.number()
        if k < 0.7:
            return r.choice(STRINGS)
        if k < 0.9 or not self.nulls:
            return r.choice([True, False])
        return None

    def value(self, depth, container=False):
        r = self.r
        if not container and (depth <= 0 or r.random() < 0.35):
            return self.scalar()
        if r.random() < 0.5:
            return {self.key(): self.value(depth - 1) for _ in range(r.randrange(0, 6))}
        pool = [self.value(depth - 2) for _ in range(r.randrange(1, 4))]
        # Elements drawn from a small pool: duplicates are the rule.
        return [r.choice(pool) if r.random() < 0.6 else self.value(depth - 1)
                for _ in range(r.randrange(0, 8))]

    def document(self):
        r = self.r
        shape = r.random()
        if shape < 0.1:
            # deep: a chain of containers with something at the bottom
            v = self.value(2)
            for _ in range(r.randrange(20, 120)):
                v = [v] if r.random() < 0.5 else {self.key(): v}
            return v
        if shape < 0.2:
            # wide: many members
            return {"%s%d" % (self.key(), i): self.value(2) for i in range(r.randrange(50, 300))}
        if shape < 0.37:
            # long array of small objects, the bench's inserts in little
            return [{"id": i, "v": self.scalar()} for i in range(r.randrange(20, 200))]
        if shape < 0.4:
            return self.scalar()
        return self.value(r.randrange(2, 7), container=True)

    def changed(self, v, p):
        """A copy of v with changes at about a share p of its places."""
        r = self.r
        if isinstance(v, dict):
            out = {}
            for k, x in v.items():
                if r.random() < p / 2:
                    continue
                out[k] = self.changed(x, p)
                if r.random() < p / 2:
                    out[self.key()] = self.value(2)
            if r.random() < p / 3:
                out = dict(reversed(list(out.items())))  # order does not matter
            return out
        if isinstance(v, list):
            out = [self.changed(x, p) if r.random() < 0.5 else x for x in v]
            for _ in range(r.randrange(0, 4)):
                op = r.random()
                if op < 0.3 and out:
                    del out[r.randrange(len(out))]
                elif op < 0.6:
                    out.insert(r.randrange(len(out) + 1),
                               r.choice(out) if out and r.random() < 0.5 else self.value(2))
                elif op < 0.9 and out:
                    out.insert(r.randrange(len(out) + 1), out.pop(r.randrange(len(out))))
                elif out:
                    out[r.randrange(len(out))] = self.value(2)
            return out
        if r.random() < p:
            return self.other(v)
        return v

    def other(self, v):
        """Another scalar, often one a lax comparison mistakes for v."""
        r = self.r
        if isinstance(v, bool):
            return r.choice([not v, int(v), None if self.nulls else not v])
        if isinstance(v, int):
            # 0 and 1 become false and true: equal to them for Python's ==
            lax = bool(v) if v in (0, 1) else -v
            return r.choice([v + 1, v - 1, decimal.Decimal(v) + decimal.Decimal("0.5"), lax,
                             self.number()])
        if isinstance(v, decimal.Decimal):
            # the last digit of a long decimal: lost on the way through a double
            return r.choice([v.next_plus(decimal.Context(prec=60)), -v if v else v + 1,
                             self.number()])
        return self.scalar()

    def pair(self):
        left = self.document()
        p = self.r.choice([0.0, 0.05, 0.1, 0.2, 0.5])
        right = self.changed(left, p if isinstance(left, (dict, list)) else 0.8)
        if self.r.random() < 0.05:
            right = self.document()
        return left, right


# ------------------------------------------------------------ the checks

class Run:
    def __init__(self, tool, folder):
        self.tool = tool
        self.folder = folder
        self.failures = []
        self.tally = {}
        self.smallest = {}  # what: (size, case, texts), the smallest case where the peer is wrong

    def count(self, what):
        self.tally[what] = self.tally.get(what, 0) + 1

    def peer_wrong(self, case, what, **texts):
        """Tallies a case where the peer is wrong, keeping the smallest."""
        self.count(what)
        size = len(texts["left"]) + len(texts["right"])
        if what not in self.smallest or size < self.smallest[what][0]:
            self.smallest[what] = (size, case, texts)

    def fail(self, case, what, **texts):
        self.failures.append((case, what, texts))

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def kestrel(self, *args):
        return subprocess.run([self.tool, *args], capture_output=True, encoding="utf-8")

    def check(self, case, left, right):
        lpath = self.write("left.json", dumps(left))
        rpath = self.write("right.json", dumps(right))
        texts = {"left": dumps(left), "right": dumps(right)}
        identical = same(left, right)

        # 1. ours, applied by jsonpatch
        for flags in ([], ["--check"]):
            what = " ".join(["diff"] + flags)
            p = self.kestrel("diff", *flags, lpath, rpath)
            if p.returncode != (0 if identical else 6):
                self.fail(case, "%s: status %d, not %d: %s" % (
                    what, p.returncode, 0 if identical else 6, p.stderr), **texts)
                continue
            got = attempt(jsonpatch.apply_patch, loads(texts["left"]), loads(p.stdout))
            if not isinstance(got, Exception) and same(got, right):
                self.count("ours applied by jsonpatch")
            elif same_outcome(attempt(rfc6902_apply, loads(texts["left"]), loads(p.stdout)),
                              right):
                self.peer_wrong(case, "jsonpatch's apply_patch wrong", patch=p.stdout,
                                result=str(got) if isinstance(got, Exception) else dumps(got),
                                **texts)
            else:
                self.fail(case, "%s applied by jsonpatch is not RIGHT" % what, patch=p.stdout,
                          result=str(got) if isinstance(got, Exception) else dumps(got), **texts)

        # 2. jsonpatch's, applied by ours. make_patch with the serializer of
        # exact numbers: jsonpatch compares scalars by their JSON text.
        try:
            theirs = dumps(jsonpatch.JsonPatch.from_diff(
                loads(texts["left"]), loads(texts["right"]), dumps=dumps).patch)
        except Exception as e:  # the peer fails on its own; nothing of ours to check
            self.peer_wrong(case, "jsonpatch's make_patch raises", error=repr(e), **texts)
            theirs = None
        if theirs is not None:
            self.check_theirs(case, lpath, theirs, right, texts)
        self.check_merge(case, lpath, rpath, left, right, identical, texts)

    def check_theirs(self, case, lpath, theirs, right, texts):
        # What the patch does, by the letter: ours must do the same, and
        # RIGHT tells whether jsonpatch's make_patch was right.
        expected = attempt(rfc6902_apply, loads(texts["left"]), loads(theirs))
        a = self.kestrel("apply", lpath, self.write("theirs.json", theirs))
        if a.returncode not in (0, 5):
            self.fail(case, "apply of jsonpatch's patch: status %d: %s" % (
                a.returncode, a.stderr), patch=theirs, **texts)
            return
        by_us = loads(a.stdout) if a.returncode == 0 else Exception(a.stderr)
        if not same_outcome(by_us, expected):
            self.fail(case, "apply of jsonpatch's patch: %s, not %s" % (
                a.stdout or a.stderr, describe(expected)), patch=theirs, **texts)
        elif same_outcome(expected, right):
            self.count("jsonpatch's applied by ours")
        else:
            self.peer_wrong(case, "jsonpatch's make_patch wrong", patch=theirs,
                            result=describe(expected), **texts)
        by_them = attempt(jsonpatch.apply_patch, loads(texts["left"]), loads(theirs))
        if not same_outcome(by_them, expected):
            self.peer_wrong(case, "jsonpatch's apply_patch wrong", patch=theirs,
                            result=describe(by_them), **texts)

    def check_merge(self, case, lpath, rpath, left, right, identical, texts):
        # 3. merge patches, applied by the ten lines above
        m = self.kestrel("diff", "--merge", lpath, rpath)
        if not merge_expressible(left, right):
            if m.returncode == 5:
                self.count("merge refused (a null member)")
            else:
                self.fail(case, "diff --merge: status %d where no merge patch exists: %s" % (
                    m.returncode, m.stdout), **texts)
        elif m.returncode != (0 if identical else 6):
            self.fail(case, "diff --merge: status %d: %s" % (m.returncode, m.stderr), **texts)
        else:
            got = merge_apply(loads(texts["left"]), loads(m.stdout))
            if same(got, right):
                self.count("merge applied")
            else:
                self.fail(case, "diff --merge applied is not RIGHT", patch=m.stdout,
                          result=dumps(got), **texts)


def show(texts):
    for name, text in texts.items():
        try:
            text = dumps(loads(text))  # a patch of ours on one line
        except ValueError:
            pass
        print("  %-6s %s" % (name, text if len(text) < 2000 else text[:2000] + "..."))


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit("usage: conformance_test.py KESTREL_PATCH [PAIRS]")
    sys.setrecursionlimit(20000)
    pairs = int(argv[2]) if len(argv) == 3 else 300
    seed = int(os.environ.get("KESTREL_CONFORMANCE_SEED", "1"))
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as folder:
        run = Run(argv[1], folder)
        for case in range(pairs):
            left, right = Gen(rng, nulls=rng.random() < 0.5).pair()
            run.check(case, left, right)
    print("python3-jsonpatch %s, seed %d, %d pairs:" % (jsonpatch.__version__, seed, pairs))
    for what, n in sorted(run.tally.items()):
        print("  %-50s %d" % (what, n))
    for what, (_, case, texts) in sorted(run.smallest.items()):
        print("the smallest case where %s (case %d):" % (what, case))
        show(texts)
    for case, what, texts in run.failures[:SHOWN_FAILURES]:
        print("FAIL case %d: %s" % (case, what))
        show(texts)
    if len(run.failures) > SHOWN_FAILURES:
        print("... and %d more failures" % (len(run.failures) - SHOWN_FAILURES))
    print("%d passed, %d failed" % (pairs - len({c for c, _, _ in run.failures}),
                                    len({c for c, _, _ in run.failures})))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
