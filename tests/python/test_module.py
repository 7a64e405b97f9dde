"""The module's functions on Python values and text: results, numbers,
Unicode, deep nesting, and the errors."""

import copy
import pickle
import threading

import kestrel
import pytest


def nested(depth, leaf):
    """A list nested `depth` levels deep around `leaf`."""
    top = inner = []
    for _ in range(depth - 1):
        inner.append([])
        inner = inner[0]
    inner.append(leaf)
    return top


LEFT = {"name": "kestrel", "tags": ["a", "b"], "size": 3, "meta": {"x": 1}}
RIGHT = {"name": "kestrel", "tags": ["a", "c"], "size": 4.5, "extra": None, "meta": {"x": 1}}


class TestResult:
    def test_identical_is_falsy(self):
        same = kestrel.diff(LEFT, copy.deepcopy(LEFT))
        assert same.identical and not same
        assert same.report() == [] and same.changes() == [] and same.patch() == []
        differ = kestrel.diff(LEFT, RIGHT)
        assert not differ.identical and differ
        assert repr(differ) == "<kestrel.Result differ>"

    def test_report_lines(self):
        assert kestrel.diff(LEFT, RIGHT).report() == [
            "+ .extra: <nil>",
            "- .size: 3",
            "+ .size: 4.5",
            "- .tags[1]: b",
            "+ .tags[1]: c",
        ]

    def test_render(self):
        r = kestrel.diff({"a": [1, 2]}, {"a": [1, 3]})
        assert r.render() == " map[\n \ta: [\n \t\t1\n-\t\t2\n+\t\t3\n \t]\n ]"
        assert r.render(indent="  ", json=True) == (
            ' {\n   "a": [\n     1,\n-    2,\n+    3\n   ]\n }'
        )
        assert "float64" not in r.render(types=True) and "[]interface" in r.render(types=True)
        with pytest.raises(ValueError):
            r.render(json=True, types=True)

    def test_changes(self):
        changes = kestrel.diff(LEFT, RIGHT).changes()
        assert changes == [
            (("extra",), "added", None, None),
            (("size",), "changed", 3, 4.5),
            (("tags", 1), "changed", "b", "c"),
        ]
        assert changes[2].path == ("tags", 1) and changes[2].kind == "changed"
        removed = kestrel.diff({"a": {"b": [1]}}, {}).changes()
        assert removed == [(("a",), "removed", {"b": [1]}, None)]
        kinds = kestrel.diff([1, "x"], ["1", "x", 2]).changes()
        assert [c.kind for c in kinds] == ["type changed", "added"]

    def test_patch_round_trip(self):
        r = kestrel.diff(LEFT, RIGHT)
        ops = r.patch()
        assert kestrel.apply(LEFT, ops) == RIGHT
        checked = r.patch(check=True)
        assert [op["op"] for op in checked].count("test") == 2
        assert kestrel.apply(LEFT, checked) == RIGHT

    def test_patch_pairs_array_edits(self):
        # Whatever the report's alignment, patches align by edit script.
        r = kestrel.diff({"a": [0, 1, 2, 3]}, {"a": [1, 2, 3]})
        assert r.patch() == [{"op": "remove", "path": "/a/0"}]
        assert len(r.report()) == 7

    def test_merge_patch(self):
        r = kestrel.diff({"a": 1, "b": {"c": 2, "d": 3}}, {"b": {"c": 5, "d": 3}, "e": [1]})
        merge = r.merge_patch()
        assert merge == {"a": None, "b": {"c": 5}, "e": [1]}
        assert kestrel.apply_merge({"a": 1, "b": {"c": 2, "d": 3}}, merge) == {
            "b": {"c": 5, "d": 3},
            "e": [1],
        }
        with pytest.raises(kestrel.Error, match="/a"):
            kestrel.diff({"a": 1}, {"a": None}).merge_patch()

    @pytest.mark.parametrize(
        "options, report",
        [
            ({"ignore": ".size"}, ["+ .extra: <nil>", "- .tags[1]: b", "+ .tags[1]: c"]),
            ({"ignore": [".tags\\[]", ".extra"]}, ["- .size: 3", "+ .size: 4.5"]),
            ({"ignore_excess": True}, ["- .size: 3", "+ .size: 4.5", "- .tags[1]: b", "+ .tags[1]: c"]),
            ({"ignore_values": True}, ["+ .extra: <nil>"]),
        ],
    )
    def test_pruning(self, options, report):
        r = kestrel.diff(LEFT, RIGHT, **options)
        assert r.report() == report
        kestrel.apply(LEFT, r.patch())  # a pruned patch applies

    def test_myers(self):
        left, right = [1, 2, 3, 4], [0, 1, 2, 3, 4]
        assert len(kestrel.diff(left, right).report()) == 9
        assert kestrel.diff(left, right, myers=True).report() == ["+ [0]: 0"]

    def test_keyed_and_unordered_arrays(self):
        left = {"users": [{"id": 1, "n": "a"}, {"id": 2, "n": "b"}, {"id": 3}], "tags": ["x", "y"]}
        right = {"users": [{"id": 2, "n": "B"}, {"id": 1, "n": "a"}, {"id": 4}], "tags": ["y", "x"]}
        r = kestrel.diff(left, right, key={".users": "id"}, unordered=".tags")
        assert [(c.path, c.kind) for c in r.changes()] == [
            (("users", 0), "moved"),
            (("users", 1, "n"), "changed"),
            (("users", 2), "removed"),
            (("users", 3), "added"),
        ]
        out = kestrel.apply(left, r.patch())
        assert out["users"] == right["users"]
        assert kestrel.diff(out, right, unordered=[".tags"]).identical
        assert kestrel.diff(left["tags"], right["tags"])
        assert kestrel.diff(left["tags"], right["tags"], unordered="").identical

    def test_unkeyable_array_warns(self):
        with pytest.warns(UserWarning, match=r"\.a \(\.a=id\) compared the ordinary way: element 0"):
            r = kestrel.diff({"a": [1, 2]}, {"a": [2, 1]}, key={".a": "id"})
        assert len(r.report()) == 4

    def test_threads_share_a_result(self):
        r = kestrel.diff_json("[" + ",".join(map(str, range(20000))) + "]", "[1]")
        out = []
        threads = [threading.Thread(target=lambda: out.append(len(r.report()))) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert out == [20001] * 4


class TestValues:
    @pytest.mark.parametrize(
        "left, right, identical",
        [
            (1, 1.0, True),
            (0, -0.0, True),
            (2**64, 2**64 + 1, False),
            # A float is the number its repr writes, as json.dumps writes it.
            (2**64, float(2**64), False),
            (1.5, 3 / 2, True),
            (10**400, 10**400, True),
            (-(10**30), -(10**30) - 1, False),
            (0.1, 0.1, True),
            (True, 1, False),
            (False, 0, False),
            (None, False, False),
            ((1, [2]), [1, (2,)], True),
            ({"a": 1, "b": 2}, {"b": 2, "a": 1}, True),
            ("é", "e\u0301", False),
        ],
    )
    def test_equality(self, left, right, identical):
        assert kestrel.diff(left, right).identical is identical

    def test_bool_is_never_a_number(self):
        r = kestrel.diff({"a": True}, {"a": 1})
        assert r.changes() == [(("a",), "type changed", True, 1)]
        assert r.report() == ["- .a: true", "+ .a: 1"]

    def test_big_integers_keep_their_digits(self):
        big = 2**200 + 1
        r = kestrel.diff({"n": 2**200}, {"n": big})
        assert r.report() == [f"- .n: {2**200}", f"+ .n: {big}"]
        assert r.patch() == [{"op": "replace", "path": "/n", "value": big}]
        assert type(r.changes()[0].right) is int
        assert kestrel.apply({"n": 1}, r.patch()) == {"n": big}

    def test_floats_keep_their_type(self):
        out = kestrel.apply({}, [{"op": "add", "path": "/f", "value": 100000.0}])
        assert out == {"f": 100000.0} and type(out["f"]) is float
        for f in (1e-7, 1e16, 1e300, -2.5, 5e-324):
            assert kestrel.apply([], [{"op": "add", "path": "/-", "value": f}]) == [f]

    def test_text_and_values_agree(self):
        text = '{"a": [1, 2.50, 1e3, "x"], "b": {"c": null, "d": true}, "n": 18446744073709551617}'
        value = {"a": [1, 2.5, 1000, "x"], "b": {"c": None, "d": True}, "n": 18446744073709551617}
        assert kestrel.diff_json(text, text.encode()).identical
        assert kestrel.diff(value, value).identical
        other = {"a": [1, 2.5, 1000, "y"], "b": {"c": None, "d": True}, "n": 18446744073709551616}
        import json

        assert (
            kestrel.diff(value, other).changes()
            == kestrel.diff_json(json.dumps(value), json.dumps(other)).changes()
        )
        # The text's own spelling of numbers stays in the report.
        assert kestrel.diff_json('[2.50]', '[2.5, 1E3]').report() == ["+ [1]: 1E3"]

    def test_dict_order_is_kept(self):
        doc = {"z": 1, "a": 2, "m": {"y": 1, "b": 2}}
        out = kestrel.apply(doc, [{"op": "add", "path": "/c", "value": 3}])
        assert list(out) == ["z", "a", "m", "c"] and list(out["m"]) == ["y", "b"]

    def test_unicode(self):
        left = {"clé": "naïve ☃", "emoji": "🦅", "nul": "a\x00b", "": "empty key"}
        right = {"clé": "naïve ☂", "emoji": "🦅", "nul": "a\x00c", "": "empty key"}
        r = kestrel.diff(left, right)
        assert r.changes() == [
            (("clé",), "changed", "naïve ☃", "naïve ☂"),
            (("nul",), "changed", "a\x00b", "a\x00c"),
        ]
        assert r.report()[0] == "- .clé: naïve ☃"
        assert kestrel.apply(left, r.patch()) == right
        assert kestrel.diff_json(b'"\xc3\xa9"', '"\\u00e9"').identical

    def test_keys_that_need_quoting(self):
        r = kestrel.diff({"a.b": 1, "c/d~": 1}, {"a.b": 2, "c/d~": 2})
        assert r.report() == ['- ."a.b": 1', '+ ."a.b": 2', "- .c/d~: 1", "+ .c/d~: 2"]
        assert [op["path"] for op in r.patch()] == ["/a.b", "/c~1d~0"]

    def test_deep_nesting(self):
        left, right = nested(10000, 1), nested(10000, 2)
        r = kestrel.diff(left, right)
        assert len(r.report()) == 2
        (change,) = r.changes()
        assert change.path == (0,) * 10000 and (change.left, change.right) == (1, 2)
        deep_replace = [{"op": "replace", "path": "/0" * 10000, "value": 2}]
        assert kestrel.diff(kestrel.apply(left, deep_replace), right).identical
        inner = left[0]  # 9999 levels, 10000 inside the object
        shallow = kestrel.diff({"a": inner, "b": 1}, {"a": inner, "b": 2}).patch()
        assert shallow == [{"op": "replace", "path": "/b", "value": 2}]
        text = "[" * 10000 + "]" * 10000
        assert kestrel.diff_json(text, text).identical
        assert kestrel.diff(kestrel.apply_merge({}, {"a": nested(9999, 0)}), {"a": nested(9999, 0)})\
            .identical
        with pytest.raises(ValueError, match="deeper than 10000"):
            kestrel.diff(nested(10001, 0), 0)

    def test_input_is_not_changed(self):
        doc = {"a": [1, 2], "b": {"c": 1}, "e": {"f": [{"g": 1.0}], "t": (1, [2])}}
        before = copy.deepcopy(doc)
        kestrel.apply(doc, [{"op": "remove", "path": "/a/0"}, {"op": "add", "path": "/b/d", "value": 2}])
        kestrel.apply_merge(doc, {"b": None})
        assert doc == before
        # The parts a patch leaves alone are new lists and dicts too.
        value = {"h": [1]}
        for out in (kestrel.apply(doc, [{"op": "add", "path": "/x", "value": value}]),
                    kestrel.apply_merge(doc, {"x": value})):
            assert out["e"] == {"f": [{"g": 1.0}], "t": [1, [2]]}
            assert type(out["e"]["t"]) is list and type(out["e"]["f"][0]["g"]) is float
            out["e"]["f"][0]["g"] = 2
            out["e"]["t"][1].append(3)
            out["x"]["h"].append(2)
            assert doc == before and value == {"h": [1]}

    @pytest.mark.parametrize("f", [0.0, -0.0, 1.0, 100000.0, 1e15, 1e16, 1e-4, 1e-5, 0.1, 2.5e-8,
                                   123456.789, 5e-324, 1.7976931348623157e308, -1e22])
    def test_floats_are_written_as_repr(self, f):
        assert kestrel.diff([f], []).report() == [f"- [0]: {f!r}"]



def as_text(left, right, **options):
    """The same comparison made from JSON text: the reader converts both
    documents in full."""
    import json

    return kestrel.diff_json(json.dumps(left), json.dumps(right), **options)


def assert_same_as_text(left, right):
    for options in ({}, {"myers": True}, {"ignore": ["*.k"]}):
        ours, text = kestrel.diff(left, right, **options), as_text(left, right, **options)
        assert ours.identical is text.identical
        assert ours.report() == text.report()
        assert ours.changes() == text.changes()
        assert ours.patch() == text.patch() and ours.patch(check=True) == text.patch(check=True)
        assert ours.render() == text.render()
        try:
            merge = text.merge_patch()
        except kestrel.Error:
            with pytest.raises(kestrel.Error):
                ours.merge_patch()
        else:
            assert ours.merge_patch() == merge


class TestSharedParts:
    """diff() converts only where the two documents differ; what it finds
    must be what it finds between the documents in full."""

    REC = {"id": 1, "name": "a", "tags": ["x", "y"], "k": {"z": 1}}
    OTHER = {"id": 1, "name": "b", "tags": ["x", "y"], "k": {"z": 1}}

    @pytest.mark.parametrize(
        "left, right",
        [
            # Equal elements elsewhere in the array: the alignment must see them.
            ([REC, REC], [REC, OTHER, REC]),
            ([REC, OTHER], [OTHER, REC]),
            # A common run moved: its elements are removed and added whole.
            ([{"a": 1}, {"b": 2}, {"k": 0}, {"c": 3}, {"d": 4}],
             [{"c": 3}, {"d": 4}, {"k": 0}, {"a": 1}, {"b": 2}]),
            ([[1, 2], [3], [1, 2], [4]], [[1, 2], [5], [1, 2], [4], [3]]),
            ([{"id": i, "v": i % 3} for i in range(12)],
             [{"id": i, "v": (i % 3) if i % 4 else -1} for i in range(12)] + [{"id": 0, "v": 0}]),
            # Members in another order, added, removed, changed deep down.
            ({"a": 1, "b": {"c": [1, {"d": 2}], "e": 3}},
             {"b": {"e": 3, "c": [1, {"d": 5}]}, "a": 1, "f": None}),
            ({"x": {"y": {"z": [1, 2, 3]}}, "w": 1}, {"x": {"y": {"z": [1, 2]}}}),
            # Types: a bool is no number, 1 equals 1.0, ints by exact value.
            ([{"id": 1, "v": True}], [{"id": 1, "v": 1}]),
            ([{"id": 1, "v": 1}, {"id": 2, "v": 0.0}], [{"id": 1, "v": 1.0}, {"id": 2, "v": -0.0}]),
            ([{"n": 2**70, "m": 1}], [{"n": 2**70 + 1, "m": 1}]),
            ([{"n": 10**23}, {"n": 1.5}], [{"n": 1e23}, {"n": 1.5}]),
            ([{"s": "é"}, {"s": "e\u0301"}], [{"s": "e\u0301"}, {"s": "é"}]),
            # Tuples are lists.
            ({"t": (1, [2, 3])}, {"t": [1, (2, 4)]}),
        ],
    )
    def test_same_as_in_full(self, left, right):
        assert_same_as_text(left, right)

    def test_random_documents(self):
        import random

        rng = random.Random(7)

        def value(depth):
            r = rng.random()
            if depth > 3 or r < 0.4:
                return rng.choice([0, 1, 1.0, True, False, None, "a", "b", 2**65, 0.5])
            if r < 0.7:
                return [value(depth + 1) for _ in range(rng.randrange(4))]
            return {rng.choice("abcd"): value(depth + 1) for _ in range(rng.randrange(4))}

        def mutate(v):
            if isinstance(v, list) and v and rng.random() < 0.7:
                v = list(v)
                i = rng.randrange(len(v))
                op = rng.randrange(4)
                if op == 0:
                    v[i] = mutate(v[i])
                elif op == 1:
                    v.insert(i, rng.choice(v))
                elif op == 2:
                    del v[i]
                else:
                    v[i], v[-1] = v[-1], v[i]
                return v
            if isinstance(v, dict) and v and rng.random() < 0.7:
                v = dict(v)
                k = rng.choice(list(v))
                v[k] = mutate(v[k])
                return v
            return value(2)

        for _ in range(150):
            left = [value(1) for _ in range(rng.randrange(1, 6))]
            right = mutate(mutate(left))
            assert_same_as_text(left, right)

    def test_shared_and_identical(self):
        shared = {"deep": [{"x": [1, 2, 3]}] * 3}
        left, right = {"s": shared, "n": 1}, {"s": shared, "n": 2}
        assert kestrel.diff(left, right).patch() == [{"op": "replace", "path": "/n", "value": 2}]
        assert kestrel.diff(left, left).identical
        assert kestrel.diff(left, copy.deepcopy(left)).identical
        assert_same_as_text(left, right)

    def test_deep_nesting(self):
        left, right = nested(10000, 1), nested(10000, 1)
        assert kestrel.diff(left, right).identical
        left[0][0].append(2)  # a difference 3 levels down, the rest 10,000 deep
        r = kestrel.diff(left, right)
        assert r.changes() == [((0, 0, 1), "removed", 2, None)]
        # Arrays matched as multisets (none here) turn to converting in full.
        assert r.render() == kestrel.diff(left, right, unordered=".none").render()
        with pytest.raises(ValueError, match="deeper than 10000"):
            kestrel.diff([nested(10000, 0)], [nested(10000, 1)])

    def test_errors_name_their_side(self):
        with pytest.raises(TypeError, match=r"in right at \.a\[1\]\.b"):
            kestrel.diff({"a": [1, {"b": 1}], "c": 1}, {"a": [1, {"b": {3}}], "c": 1})
        with pytest.raises(ValueError, match=r"nan .* in left at \[0\]\.x"):
            kestrel.diff([{"x": float("nan")}], [{"x": float("nan")}])

class Converted(dict):
    """A dict apply() cannot copy as it is: the document is converted to
    values and patched there, which is what apply() on plain values must
    agree with."""


class ConvertedList(list):
    """The same for a list."""


def outcome(document, patch):
    """What apply() makes of it: the result as order- and type-telling JSON
    text, or the error's type, message and attributes."""
    import json

    try:
        return json.dumps(kestrel.apply(document, patch))
    except kestrel.PatchError as e:
        return ("PatchError", str(e), e.index, e.path, e.invalid)


def pointers(value, prefix=""):
    """The pointer of every place in `value`, the root first."""
    yield prefix
    if isinstance(value, dict):
        for k, v in value.items():
            yield from pointers(v, prefix + "/" + k.replace("~", "~0").replace("/", "~1"))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from pointers(v, f"{prefix}/{i}")


class TestApply:
    @pytest.mark.parametrize(
        "doc, patch",
        [
            ({"a": [1, 2]}, [{"op": "add", "path": "/a/-", "value": 3}, {"op": "test", "path": "/a/2", "value": 3.0}]),
            ({"a": [1]}, [{"op": "test", "path": "/a/0", "value": True}]),
            ({"a": [1]}, [{"op": "add", "path": "/a/01", "value": 0}]),
            ({"a": [1]}, [{"op": "remove", "path": "/a/-"}]),
            ({"a": [1]}, [{"op": "add", "path": "/a/2", "value": 0}]),
            ({"a": {"b": 1}}, [{"op": "move", "from": "/a", "path": "/a/b/c"}]),
            ({"a": {"b": 1}}, [{"op": "move", "from": "/a", "path": "/a"}, {"op": "remove", "path": "/a/x/y"}]),
            ({"a": 1}, [{"op": "remove", "path": ""}]),
            ({"a": 1}, [{"op": "replace", "path": "", "value": [1]}, {"op": "add", "path": "/0/x", "value": 1}]),
            ({"a": 1}, [{"op": "add", "path": "/a/b", "value": 1}]),
            ({"a": 1}, [{"op": "remove", "path": "/a"}, {"op": "jump", "path": "/a"}]),
            ({"a": 1, "b": 2}, [{"op": "remove", "path": "/a"}, {"op": "add", "path": "/a", "value": 3}]),
            ({"a": 1, "b": 2}, [{"op": "replace", "path": "/a", "value": 3}, {"op": "copy", "from": "/a", "path": "/c"}]),
            ({"a": {"x": [1, {"y": 2.5}]}}, [{"op": "test", "path": "/a", "value": {"x": [1.0, {"y": 2.5}]}}]),
            ({"a": 2**64}, [{"op": "test", "path": "/a", "value": 2**64 + 1}]),
            ({"a": [[1]]}, [{"op": "replace", "path": "/a/0/0", "value": (1, [2**70])}]),
        ],
    )
    def test_same_as_converted(self, doc, patch):
        assert outcome(doc, patch) == outcome(Converted(doc), patch)

    def test_random_patches_same_as_converted(self):
        import random

        rng = random.Random(11)
        scalars = [0, 1, 1.0, -0.0, True, False, None, "a", "é", 2.5]

        def value(depth):
            r = rng.random()
            if depth > 3 or r < 0.4:
                return rng.choice(scalars)
            if r < 0.7:
                return [value(depth + 1) for _ in range(rng.randrange(4))]
            return {rng.choice(["a", "b", "c/d", "e~f", "-"]): value(depth + 1) for _ in range(rng.randrange(4))}

        def pointer(doc):
            p = rng.choice(list(pointers(doc)))
            r = rng.random()
            if r < 0.15:
                p += rng.choice(["/-", "/0", "/01", "/9", "/x", "/a", "/"])
            elif r < 0.2 and p:
                p = p[: p.rindex("/")] + "/-"
            return p

        def operation(doc):
            op = rng.choice(["add", "remove", "replace", "move", "copy", "test"])
            o = {"op": op, "path": pointer(doc)}
            if op in ("move", "copy"):
                o["from"] = pointer(doc)
            if op in ("add", "replace"):
                o["value"] = value(2)
            if op == "test":
                at = doc
                try:
                    for token in o["path"].split("/")[1:]:
                        token = token.replace("~1", "/").replace("~0", "~")
                        at = at[int(token)] if isinstance(at, list) else at[token]
                except (KeyError, IndexError, ValueError, TypeError):
                    at = value(2)
                o["value"] = rng.choice([at, value(2)] + scalars)
            return o

        for _ in range(1500):
            doc = value(0)
            if not isinstance(doc, (dict, list)):
                doc = [doc]
            patch = [operation(doc) for _ in range(rng.randrange(1, 5))]
            wrapped = Converted(doc) if isinstance(doc, dict) else ConvertedList(doc)
            assert outcome(doc, patch) == outcome(wrapped, patch)

    def test_result_shares_nothing(self):
        shared = {"x": [1, {"y": 2}]}
        doc = {"a": shared, "b": shared, "c": [shared, shared]}
        value = {"v": [1]}
        before = copy.deepcopy(doc)
        out = kestrel.apply(doc, [
            {"op": "add", "path": "/a/x/-", "value": value},
            {"op": "copy", "from": "/a", "path": "/d"},
            {"op": "move", "from": "/c/1", "path": "/e"},
            {"op": "add", "path": "/f", "value": value},
        ])
        assert out["b"] == out["c"][0] == out["e"] == before["a"]
        assert out["a"] == out["d"] == {"x": [1, {"y": 2}, {"v": [1]}]}
        containers = []

        def walk(v):
            if isinstance(v, (dict, list)):
                containers.append(id(v))
                for c in v.values() if isinstance(v, dict) else v:
                    walk(c)

        walk(out)
        assert len(containers) == len(set(containers))  # nothing twice in the result
        inputs = {id(shared), id(shared["x"]), id(shared["x"][1]), id(doc), id(doc["c"]),
                  id(value), id(value["v"])}
        assert not inputs & set(containers)
        out["d"]["x"][1]["y"] = 3
        out["a"]["x"][2]["v"].append(2)
        assert out["a"]["x"][1] == {"y": 2} and out["f"] == {"v": [1]}
        assert doc == before and value == {"v": [1]}

    def test_failure_leaves_the_input_alone(self):
        doc = {"a": [1, 2, 3], "b": {"c": {"d": 1}}}
        before = copy.deepcopy(doc)
        patch = [
            {"op": "remove", "path": "/a/0"},
            {"op": "move", "from": "/b/c", "path": "/a/0"},
            {"op": "replace", "path": "/b/c/d", "value": 2},
        ]
        with pytest.raises(kestrel.PatchError, match=r"^operation 2 \(replace /b/c/d\): path not found: "
                                                      r"/b/c does not exist$"):
            kestrel.apply(doc, patch)
        assert doc == before
        assert kestrel.apply(doc, patch[:2]) == {"a": [{"d": 1}, 2, 3], "b": {}}

    def test_deep_documents(self):
        # Compared with diff(): == on lists this deep exhausts the C stack.
        deep = nested(10000, 1)
        inner = "/0" * 9999
        out = kestrel.apply(deep, [
            {"op": "copy", "from": "/0", "path": "/-"},
            {"op": "test", "path": inner, "value": [1]},
            {"op": "move", "from": inner + "/0", "path": "/1" + inner[2:] + "/-"},
            {"op": "add", "path": "/-", "value": nested(9998, 2)},  # 10,000 levels in the patch
        ])
        expected = [nested(9998, []), nested(9998, [1, 1]), nested(9998, 2)]
        for got, want in zip(out, expected, strict=True):
            assert kestrel.diff(got, want).identical
        assert kestrel.diff(deep, nested(10000, 1)).identical
        with pytest.raises(ValueError, match="deeper than 10000"):
            kestrel.apply(nested(10001, 0), [])


class TestErrors:
    def test_hierarchy(self):
        assert issubclass(kestrel.ParseError, kestrel.Error)
        assert issubclass(kestrel.PatchError, kestrel.Error)
        assert issubclass(kestrel.Error, Exception)

    @pytest.mark.parametrize(
        "value, error, message",
        [
            ({"a": [1, {2}]}, TypeError, r"type set .* at \.a\[1\]"),
            ({"a": object()}, TypeError, r"at \.a$"),
            ({1: "x"}, TypeError, r"key of type int"),
            ({"a": [float("nan")]}, ValueError, r"nan .* at \.a\[0\]"),
            ({"a": float("-inf")}, ValueError, r"inf .* at \.a"),
            (b"bytes", TypeError, r"type bytes .* at the top level"),
            ({"a": "\ud800"}, ValueError, r"not valid Unicode .* at \.a"),
        ],
    )
    def test_unconvertible_values(self, value, error, message):
        with pytest.raises(error, match=message):
            kestrel.diff(value, None)
        with pytest.raises(error, match=message.replace("left", "document")):
            kestrel.apply(value, [])

    def test_circular_value(self):
        loop = {"a": []}
        loop["a"].append(loop)
        with pytest.raises(ValueError, match="contains itself"):
            kestrel.diff(loop, {})

    @pytest.mark.parametrize(
        "left, right, message",
        [
            ("[1,", "1", "left text: unexpected end of JSON input"),
            ("1", "{x}", "right text: invalid character 'x'"),
            ("1 2", "1", "left text: invalid character '2' after top-level value"),
            ("[" * 10001 + "]" * 10001, "1", "max depth"),
        ],
    )
    def test_parse_errors(self, left, right, message):
        with pytest.raises(kestrel.ParseError, match=message.replace("[", r"\[")):
            kestrel.diff_json(left, right)

    def test_text_types(self):
        with pytest.raises(TypeError, match="str or bytes"):
            kestrel.diff_json(["1"], "1")

    def test_files(self, tmp_path):
        good, bad = tmp_path / "good.json", tmp_path / "bad.json"
        good.write_text('{"a": 1}')
        bad.write_text('{"a": }')
        assert kestrel.diff_files(good, str(good)).identical
        with pytest.raises(kestrel.ParseError, match="bad.json: invalid character '}'"):
            kestrel.diff_files(good, bad)
        with pytest.raises(kestrel.Error, match="missing.json: open error: No such file"):
            kestrel.diff_files(good, tmp_path / "missing.json")
        with pytest.raises(kestrel.Error, match="read error"):
            kestrel.diff_files(tmp_path, good)

    def test_bad_pattern(self):
        with pytest.raises(kestrel.Error, match="invalid pattern"):
            kestrel.diff(1, 2, ignore=["[a"])
        with pytest.raises(kestrel.Error, match="key: invalid pattern"):
            kestrel.diff(1, 2, key={"[a": "id"})
        with pytest.raises(kestrel.Error, match="unordered: invalid pattern"):
            kestrel.diff(1, 2, unordered="[a")
        with pytest.raises(TypeError, match="key: expected a dict"):
            kestrel.diff(1, 2, key=[".a"])
        with pytest.raises(TypeError):
            kestrel.diff(1, 2, ignore=[1])

    @pytest.mark.parametrize(
        "patch, index, path, invalid",
        [
            ([{"op": "add", "path": "/b", "value": 1}, {"op": "remove", "path": "/x/y"}], 1, "/x/y", False),
            ([{"op": "test", "path": "/a", "value": 2}], 0, "/a", False),
            ([{"op": "replace", "path": "/a/9", "value": 0}], 0, "/a/9", False),
            ([{"op": "add", "path": "/c", "value": 1}, {"op": "jump", "path": "/a"}], 1, "/a", True),
            ([{"op": "add", "path": "a", "value": 1}], 0, "a", True),
            ({"op": "add"}, 0, None, True),
        ],
    )
    def test_patch_errors(self, patch, index, path, invalid):
        with pytest.raises(kestrel.PatchError) as info:
            kestrel.apply({"a": 1}, patch)
        assert info.value.index == index and info.value.path == path
        assert info.value.invalid is invalid
        assert str(info.value).startswith(f"operation {index}") or index == 0

    def test_errors_pickle_and_print(self):
        with pytest.raises(kestrel.PatchError) as info:
            kestrel.apply({}, [{"op": "remove", "path": "/a"}])
        assert "operation 0 (remove /a)" in str(info.value)
        assert isinstance(pickle.loads(pickle.dumps(info.value)), kestrel.PatchError)


def test_help_is_useful():
    doc = kestrel.diff.__doc__
    assert "ignore_excess" in doc and "exact value" in doc
    for name in ("diff_json", "diff_files", "apply", "apply_merge"):
        assert len(getattr(kestrel, name).__doc__) > 100
    for name in ("report", "render", "changes", "patch", "merge_patch"):
        assert getattr(kestrel.Result, name).__doc__
    assert kestrel.__version__.count(".") == 2
