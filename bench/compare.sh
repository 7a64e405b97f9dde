#!/usr/bin/env bash
# Times kestrel against generic tools doing the nearest job on the same two
# files: jq (sorted, pretty-printed) piped into diff, jq's equality test,
# and diff on files pretty-printed beforehand. Prints the best wall time of
# RUNS runs and the peak memory of each.
#
#   bench/compare.sh [DATA_DIR]   (default: bench-data/compare)
#   RECORDS=200000 RUNS=3 bench/compare.sh
#
# The inputs are made by bench/gen.py (the "array" workload): an array of
# RECORDS records (about 190 bytes each), and a copy in which one record in
# a hundred has a changed field, every thousandth lost a key and ten records
# were appended. Needs python3, jq, diff and GNU time (Debian: python3 jq
# diffutils time; scripts/setup.sh --bench installs them).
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
# The inputs come from the workload generator (its "array" workload); they
# are made again when RECORDS changes.
if [ ! -f "$left" ] || [ "$(cat "$data/records" 2>/dev/null)" != "$records" ]; then
  python3 bench/gen.py array --n "$records" --out "$data" >/dev/null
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
