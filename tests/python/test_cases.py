"""The module beside the command-line tools on the inputs of the case
suite (tests/cases/*/left.json and right.json): `kestrel -r` and `kestrel`
against report() and render(), `kestrel-patch diff` against patch() and
merge_patch(), with the flags the case's own runs give."""

import json
import pathlib
import re
import subprocess

import kestrel
import pytest

CASES = pathlib.Path(__file__).resolve().parent.parent / "cases"
PAIRS = sorted(
    d for d in CASES.iterdir() if (d / "left.json").is_file() and (d / "right.json").is_file()
)

# Flags of the tool that the module's functions take, and their names there.
PRUNING = {"--ignore-excess": "ignore_excess", "--ignore-values": "ignore_values",
           "--slice-myers": "myers"}
RENDERING = {"--json": "json", "-t": "types", "--show-types": "types"}


def run_options(args):
    """The module's options for one run of `kestrel` (its argument list),
    or None when the run is not a comparison of left.json with right.json
    that the module can make."""
    if args[-2:] != ["left.json", "right.json"]:
        return None
    options = {"ignore": [], "render": {}, "report": False}
    flags = iter(args[:-2])
    for flag in flags:
        if flag == "-r":
            options["report"] = True
        elif flag in ("-i", "--ignore"):
            options["ignore"].append(next(flags))
        elif flag == "--indent":
            indent = next(flags)
            # The tool takes a quoted indent as the text it spells.
            quoted = len(indent) >= 2 and indent[0] == indent[-1] == '"'
            options["render"]["indent"] = json.loads(indent) if quoted else indent
        elif flag in PRUNING:
            options[PRUNING[flag]] = True
        elif flag in RENDERING:
            options["render"][RENDERING[flag]] = True
        else:
            return None
    return options


def runs(case):
    """Every run of `kestrel` of the case (the case itself and its
    subdirectories), as argument lists, beside a plain one."""
    found = [["left.json", "right.json"], ["-r", "left.json", "right.json"]]
    for args_file in [case / "args", *case.glob("*/args")]:
        if not args_file.is_file():
            continue
        tool = args_file.parent / "tool"
        if not tool.exists() and (args_file.parent == case or not (case / "tool").exists()):
            found.append(args_file.read_text().splitlines())
    return found


def spelled_alike(case):
    """Whether every number of both inputs is written as the tool, which
    reads numbers as float64, writes it: an integer of at most 15 digits,
    or a decimal fraction of at most 15 digits without a trailing zero at
    least 1e-4 in size. Elsewhere the module, which keeps the text (and the
    exact value), rightly shows something else."""
    alike = True

    def check(text):
        nonlocal alike
        digits = text.lstrip("-").replace(".", "").lstrip("0")
        fraction = re.fullmatch(r"-?(0|[1-9]\d*)\.\d*[1-9]", text)
        if re.fullmatch(r"-?(0|[1-9]\d*)", text) and text != "-0" and len(digits) <= 15:
            return 0
        if fraction and len(digits) <= 15 and abs(float(text)) >= 1e-4:
            return 0.0
        alike = False
        return 0

    for side in ("left.json", "right.json"):
        try:
            json.loads((case / side).read_text(), parse_int=check, parse_float=check,
                       parse_constant=check)
        except ValueError:
            return True  # not JSON: both sides refuse it
    return alike


def has_numbers(case):
    found = False

    def number(text):
        nonlocal found
        found = True
        return 0

    for side in ("left.json", "right.json"):
        json.loads((case / side).read_text(), parse_int=number, parse_float=number)
    return found


def tool(binary, args, cwd):
    return subprocess.run([str(binary), *args], cwd=cwd, capture_output=True, text=True)


@pytest.mark.parametrize("case", PAIRS, ids=lambda d: d.name)
def test_kestrel(case, kestrel_tool):
    if not spelled_alike(case):
        pytest.skip("numbers the tool writes as float64")
    compared = 0
    for args in runs(case):
        options = run_options(args)
        if options is None:
            continue
        out = tool(kestrel_tool, args, case)
        module_options = {k: options[k] for k in ("ignore", *PRUNING.values()) if k in options}
        if out.returncode not in (0, 6):
            with pytest.raises(kestrel.Error):
                kestrel.diff_files(case / "left.json", case / "right.json", **module_options)
            compared += 1
            continue
        result = kestrel.diff_files(case / "left.json", case / "right.json", **module_options)
        assert result.identical == (out.returncode == 0), args
        if options["render"].get("types") and has_numbers(case):
            continue  # exact numbers are typed "number", the tool's "float64"
        if options["report"]:
            if options["render"]:
                continue  # the report in other forms is the tool's alone
            assert result.report() == out.stdout.splitlines(), args
        else:
            assert result.render(**options["render"]) + "\n" == out.stdout, args
        compared += 1
    assert compared >= 1


@pytest.mark.parametrize("case", PAIRS, ids=lambda d: d.name)
def test_kestrel_patch(case, patch_tool):
    left, right = case / "left.json", case / "right.json"
    for flags, options in [([], {}), (["--check"], {"check": True})]:
        out = tool(patch_tool, ["diff", *flags, "left.json", "right.json"], case)
        if out.returncode not in (0, 6):
            with pytest.raises(kestrel.ParseError):
                kestrel.diff_files(left, right)
            return
        ops = kestrel.diff_files(left, right).patch(**options)
        assert ops == json.loads(out.stdout)
        # The text of the documents and their values as json reads them
        # give the same patch.
        values = [json.loads(p.read_text()) for p in (left, right)]
        assert kestrel.diff(*values).patch(**options) == json.loads(out.stdout)
        assert kestrel.diff(kestrel.apply(values[0], ops), values[1]).identical

    out = tool(patch_tool, ["diff", "--merge", "left.json", "right.json"], case)
    result = kestrel.diff_files(left, right)
    if out.returncode == 5:
        with pytest.raises(kestrel.Error, match="no merge patch"):
            result.merge_patch()
    else:
        merge = result.merge_patch()
        assert merge == json.loads(out.stdout)
        assert kestrel.diff(kestrel.apply_merge(values[0], merge), values[1]).identical


def patch_runs(case):
    """The `kestrel-patch diff` runs of the case over left.json and
    right.json, as (argument list, the module's options) pairs."""
    if not (case / "tool").exists():
        return []
    found = []
    for args_file in [case / "args", *case.glob("*/args")]:
        if not args_file.is_file():
            continue
        args = args_file.read_text().splitlines()
        if args[:1] != ["diff"] or args[-2:] != ["left.json", "right.json"]:
            continue
        options = {"ignore": []}
        flags = iter(args[1:-2])
        for flag in flags:
            if flag in ("-i", "--ignore"):
                options["ignore"].append(next(flags))
            elif flag == "--ignore-excess":
                options["ignore_excess"] = True
            elif flag == "--check":
                options["check"] = True
            else:
                break
        else:
            found.append((args, options))
    return found


@pytest.mark.parametrize("case", [c for c in PAIRS if patch_runs(c)], ids=lambda d: d.name)
def test_kestrel_patch_runs(case, patch_tool):
    for args, options in patch_runs(case):
        out = tool(patch_tool, args, case)
        check = options.pop("check", False)
        if out.returncode not in (0, 6):
            with pytest.raises(kestrel.Error):
                kestrel.diff_files(case / "left.json", case / "right.json", **options)
            continue
        result = kestrel.diff_files(case / "left.json", case / "right.json", **options)
        assert result.patch(check=check) == json.loads(out.stdout), args


def test_kestrel_patch_keyed(tmp_path, patch_tool):
    left = {"users": [{"id": i, "name": f"u{i}", "tags": ["a", "b", "c"][: i % 4]}
                      for i in range(12)]}
    right = json.loads(json.dumps(left))
    users = right["users"]
    users.insert(3, users.pop(9))
    users[0]["name"] = "renamed"
    users[5]["tags"].reverse()
    del users[7]
    users.append({"id": 99, "tags": []})
    (tmp_path / "left.json").write_text(json.dumps(left))
    (tmp_path / "right.json").write_text(json.dumps(right))
    args = ["diff", "--key", ".users=id", "--unordered", ".users\\[].tags", "left.json", "right.json"]
    out = tool(patch_tool, args, tmp_path)
    options = {"key": {".users": "id"}, "unordered": ".users\\[].tags"}
    ops = kestrel.diff_files(tmp_path / "left.json", tmp_path / "right.json", **options).patch()
    assert ops == json.loads(out.stdout)
    assert any(op["op"] == "move" for op in ops)
    assert kestrel.diff(left, right, **options).patch() == ops
    assert kestrel.diff(kestrel.apply(left, ops), right, **options).identical


def test_cases_found():
    assert len(PAIRS) > 50
