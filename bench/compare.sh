#!/usr/bin/env bash
# Times kestrel against generic tools doing the nearest job on the same two
# files: jq (sorted, pretty-printed) piped into diff, jq's equality test,
# and diff on files pretty-printed beforehand. Prints the best wall time of
# RUNS runs and the peak memory of each.
#
#   bench/compare.sh [DATA_DIR]   (default: bench-data/compare)
#   RECORDS=200000 RUNS=3 bench/compare.sh
#
# The inputs are made here: an array of RECORDS records (about 230 bytes
# each), and a copy in which one record in a hundred has a changed field,
# every thousandth lost a key and a few records were appended. Needs
# python3, jq, diff and GNU time (Debian: python3 jq diffutils time).
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-bench-data/compare}
records=${RECORDS:-200000}
runs=${RUNS:-3}
build=${KESTREL_BUILD:-build-release}

for tool in python3 jq diff /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "compare.sh needs $tool" >&2
    exit 1
  }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrel >/dev/null
kestrel=$build/kestrel

mkdir -p "$data"
left=$data/left.json right=$data/right.json
if [ ! -f "$left" ] || [ "$(cat "$data/records" 2>/dev/null)" != "$records" ]; then
  python3 - "$records" "$left" "$right" <<'EOF'
import json, random, sys
n, left, right = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(7)
words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
docs = [{
    "id": i,
    "name": f"user{i}",
    "email": f"user{i}@example.com",
    "active": i % 3 != 0,
    "score": round(rng.random() * 1000, 3),
    "tags": rng.sample(words, 3),
    "address": {"city": rng.choice(words).title(), "zip": f"{rng.randrange(100000):05d}"},
} for i in range(n)]
with open(left, "w") as f:
    json.dump(docs, f)
for i in range(0, n, 100):
    docs[i]["score"] += 1
for i in range(0, n, 1000):
    del docs[i]["email"]
docs.extend({"id": n + i, "name": f"new{i}"} for i in range(10))
with open(right, "w") as f:
    json.dump(docs, f)
EOF
  echo "$records" >"$data/records"
fi
jq -S . "$left" >"$data/left.pretty.json"
jq -S . "$right" >"$data/right.pretty.json"

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
# measure NAME COMMAND...: best wall time and its peak memory over $runs runs.
measure() {
  local name=$1 best_t="" best_m=""
  shift
  for _ in $(seq "$runs"); do
    # kestrel and diff exit with 1 or 6 when the files differ: no failure here.
    /usr/bin/time -o "$timing" -f "%e %M" "$@" >/dev/null 2>&1 || true
    # The last line: a failing status adds a line before it.
    read -r t m < <(tail -n 1 "$timing")
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t best_m=$m; fi
  done
  printf '%-34s %8s %10s\n' "$name" "$best_t" "$((best_m / 1024))"
}

bytes=$(($(stat -c %s "$left") + $(stat -c %s "$right")))
echo "inputs: $records records, $((bytes / 1024 / 1024)) MiB for both files"
printf '%-34s %8s %10s\n' tool wall_s peak_MiB
measure "kestrel (rendering)" "$kestrel" "$left" "$right"
measure "kestrel -r (report)" "$kestrel" -r "$left" "$right"
# shellcheck disable=SC2016 # for the inner shell and for jq
measure "jq -S . | diff (both)" bash -c 'diff <(jq -S . "$1") <(jq -S . "$2")' _ "$left" "$right"
# shellcheck disable=SC2016
measure "jq equality only" jq -n --slurpfile a "$left" --slurpfile b "$right" '$a == $b'
measure "diff of pretty-printed files" diff "$data/left.pretty.json" "$data/right.pretty.json"
