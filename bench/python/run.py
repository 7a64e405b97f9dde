#!/usr/bin/env python3
"""The Python module beside the tool and the Python libraries people use
for the same work, on one workload (bench/gen.py records --mb 10 by
default):

  diff_files(L, R).report()       vs  kestrel -r L R
  diff(a, b).changes()            vs  DeepDiff(a, b)           (a, b from json.load)
  diff(a, b).patch()              vs  jsonpatch.make_patch(a, b)
  apply(a, ops)                   vs  jsonpatch.apply_patch(a, ops)

Each measurement runs in a process of its own: wall time of the operation
alone (best of --repeat runs; DeepDiff once), and the process's peak
resident memory beside the resident memory it had before the operation
(the interpreter and the loaded documents). Prints a Markdown table of
times, memory and ratios.

    bench/python/run.py --kestrel BUILD/kestrel --module BUILD/python [--dir DIR] [--mb 10]

Needs python3-deepdiff and python3-jsonpatch (scripts/setup.sh --bench).
"""

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def one(op, left, right):
    """Runs one measurement in this process and prints it as JSON."""
    import kestrel

    before = None
    if op == "diff_files":
        before = rss_kib()
        t = time.perf_counter()
        lines = kestrel.diff_files(left, right).report()
        elapsed = time.perf_counter() - t
        detail = len(lines)
    else:
        with open(left) as f:
            a = json.load(f)
        with open(right) as f:
            b = json.load(f)
        ops = None
        if op in ("apply", "jsonpatch_apply"):
            ops = kestrel.diff(a, b).patch()
        if op == "deepdiff":
            from deepdiff import DeepDiff
        if op.startswith("jsonpatch"):
            import jsonpatch
        before = rss_kib()
        t = time.perf_counter()
        if op == "changes":
            detail = len(kestrel.diff(a, b).changes())
        elif op == "deepdiff":
            detail = sum(len(v) for v in DeepDiff(a, b).values())
        elif op == "patch":
            detail = len(kestrel.diff(a, b).patch())
        elif op == "jsonpatch_make":
            detail = len(list(jsonpatch.make_patch(a, b)))
        elif op == "apply":
            out = kestrel.apply(a, ops)
            detail = len(ops)
        elif op == "jsonpatch_apply":
            out = jsonpatch.apply_patch(a, ops)
            detail = len(ops)
        else:
            raise SystemExit(f"unknown operation {op}")
        elapsed = time.perf_counter() - t
        if ops is not None:
            assert out == b, "the patched document is not the right one"
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": elapsed, "peak_kib": peak, "before_kib": before, "n": detail}))


def measure(args, op, repeat):
    env = dict(os.environ, PYTHONPATH=str(args.module))
    best = None
    for _ in range(repeat):
        out = subprocess.run([sys.executable, __file__, "--one", op, str(args.left), str(args.right)],
                             env=env, check=True, capture_output=True, text=True).stdout
        m = json.loads(out)
        if best is None or m["seconds"] < best["seconds"]:
            best = m
    return best


def measure_tool(args, repeat):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", str(args.kestrel), "-r", str(args.left),
                            str(args.right)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
        elapsed = time.perf_counter() - t
        if p.returncode not in (0, 6):
            raise SystemExit(f"kestrel failed: {p.stderr}")
        m = {"seconds": elapsed, "peak_kib": int(p.stderr.split()[-1]), "before_kib": None}
        if best is None or m["seconds"] < best["seconds"]:
            best = m
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--one", nargs=3, metavar=("OP", "LEFT", "RIGHT"), help=argparse.SUPPRESS)
    p.add_argument("--kestrel", type=pathlib.Path, help="the kestrel binary")
    p.add_argument("--module", type=pathlib.Path, help="the directory that holds the module")
    p.add_argument("--dir", type=pathlib.Path, default=pathlib.Path("bench-data/python"))
    p.add_argument("--mb", type=int, default=10)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    if args.one:
        one(*args.one)
        return
    if not args.kestrel or not args.module:
        p.error("--kestrel and --module are needed")
    args.dir.mkdir(parents=True, exist_ok=True)
    args.left, args.right = args.dir / "left.json", args.dir / "right.json"
    if not args.left.exists():
        subprocess.run([sys.executable, str(HERE.parent / "gen.py"), "records", "--mb", str(args.mb),
                        "--out", str(args.dir)], check=True)
    size = args.left.stat().st_size / 1e6

    rows = [
        ("diff_files(L, R).report()", measure(args, "diff_files", args.repeat),
         "kestrel -r L R", measure_tool(args, args.repeat)),
        ("diff(a, b).changes()", measure(args, "changes", args.repeat),
         "DeepDiff(a, b)", measure(args, "deepdiff", 1)),
        ("diff(a, b).patch()", measure(args, "patch", args.repeat),
         "jsonpatch.make_patch(a, b)", measure(args, "jsonpatch_make", args.repeat)),
        ("apply(a, ops)", measure(args, "apply", args.repeat),
         "jsonpatch.apply_patch(a, ops)", measure(args, "jsonpatch_apply", args.repeat)),
    ]

    def mem(m):
        peak = f"{m['peak_kib'] / 1024:.0f} MB"
        return peak if m["before_kib"] is None else f"{peak} ({m['before_kib'] / 1024:.0f} before)"

    print(f"One run: records, {size:.1f} MB per side (Python {sys.version.split()[0]}, best of {args.repeat}; "
          "DeepDiff once)\n")
    print("| kestrel module | time | peak memory | other | time | peak memory | other / module |")
    print("|---|---:|---:|---|---:|---:|---:|")
    for ours_name, ours, other_name, other in rows:
        ratio = other["seconds"] / ours["seconds"]
        print(f"| `{ours_name}` | {ours['seconds']:.3f} s | {mem(ours)} | `{other_name}` | "
              f"{other['seconds']:.3f} s | {mem(other)} | {ratio:.2f}× |")


if __name__ == "__main__":
    main()
