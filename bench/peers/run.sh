#!/usr/bin/env bash
# kestrel-patch beside the peers a user would pick instead, on records
# (10 MB per side) and inserts (20,000 elements): for each tool, the wall
# time and peak memory of making the patch (LEFT RIGHT) and of applying it
# to LEFT, the patch's size in bytes (compact), and whether it reproduces
# RIGHT, applied by the tool itself and by python3-jsonpatch
# (bench/peers/verify.py, numbers compared by exact decimal value).
#
#   bench/peers/run.sh [DATA_DIR]   (default: $KESTREL_BENCH_DATA or ./bench-data)
#
# Times are the whole command, as a user runs it (reading, the work, writing)
# over simdjson's DOM parse of the same files in the same run: both files
# for "diff", LEFT for "apply". Prints a Markdown table.
#
# KESTREL_BENCH_RUNS runs of each measurement (default 3), the best of them;
# a measurement whose first run takes more than 10 s runs once.
# KESTREL_PEERS_DIR: where bench/peers/setup.sh installs the peers
# (default build-peers). KESTREL_BENCH_BUILD: the Release build of
# kestrel-patch and reference_parse (default build-bench, as bench/e2e.sh).
# KESTREL_PATCH=BIN measures that kestrel-patch instead of the one built
# there.
set -euo pipefail
cd "$(dirname "$0")/../.."
data=${1:-${KESTREL_BENCH_DATA:-bench-data}}
peers=${KESTREL_PEERS_DIR:-build-peers}
build=${KESTREL_BENCH_BUILD:-build-bench}
runs=${KESTREL_BENCH_RUNS:-3}

scripts/setup.sh --bench
bench/peers/setup.sh "$peers"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_BENCH=ON >/dev/null
targets=(reference_parse)
ours=${KESTREL_PATCH:-}
if [ -z "$ours" ] && cmake --build "$build" --target help | grep '^\.\.\. kestrel-patch$' >/dev/null; then
  targets+=(kestrel-patch)
  ours="$build/kestrel-patch"
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

mkdir -p "$data"
[ -f "$data/records10/left.json" ] || python3 bench/gen.py records --mb 10 --out "$data/records10" >/dev/null
[ -f "$data/inserts20k/left.json" ] || python3 bench/gen.py inserts --n 20000 --out "$data/inserts20k" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tools: "NAME|COMMAND", the command taking "diff LEFT RIGHT" or
# "apply DOC PATCH" and printing the patch or the document.
tools=()
[ -n "$ours" ] && tools+=("kestrel-patch|$work/ours")
cat >"$work/ours" <<OURS
#!/bin/sh
# kestrel-patch diff exits with 6 when the documents differ: no failure here.
"$(realpath "${ours:-/dev/null}")" "\$1" --compact "\$2" "\$3"
status=\$?
[ \$status -eq 6 ] && exit 0
exit \$status
OURS
chmod +x "$work/ours"
# python3-jsonpatch: the one on PATH and Debian's, when it is another version.
jsonpatch_version() { "$1" -c 'import jsonpatch; print(jsonpatch.__version__)' 2>/dev/null; }
declare -A seen=()
for py in python3 /usr/bin/python3; do
  v=$(jsonpatch_version "$py") || continue
  [ -n "${seen[$v]:-}" ] && continue
  seen[$v]=1
  tools+=("python3-jsonpatch $v|$py bench/peers/jsonpatch_peer.py")
done
node_version() { node -p "require('./$peers/node/node_modules/$1/package.json').version"; }
tools+=("fast-json-patch $(node_version fast-json-patch)|node bench/peers/node_peer.mjs $peers/node fast-json-patch")
tools+=("jsondiffpatch $(node_version jsondiffpatch)|node bench/peers/node_peer.mjs $peers/node jsondiffpatch")
tools+=("jsondiffpatch, objectHash|node bench/peers/node_peer.mjs $peers/node jsondiffpatch-hash")
nlohmann=$(dpkg-query -W -f '${Version}' nlohmann-json3-dev 2>/dev/null | sed 's/-[^-]*$//')
tools+=("nlohmann::json ${nlohmann:-?}|$peers/nlohmann_patch")

# best NUMBER...: the smallest
best() { printf '%s\n' "$@" | sort -g | head -n 1; }

# measure OUT COMMAND...: $runs runs with standard output to OUT; prints
# "seconds peak_kib status" (the best time and memory, the last status)
measure() {
  local out=$1 ts=() ms=() status=0 line
  shift
  for _ in $(seq "$runs"); do
    status=0
    /usr/bin/time -o "$work/time" -f "%e %M" "$@" >"$out" 2>"$work/stderr" || status=$?
    line=$(tail -n 1 "$work/time")
    ts+=("${line% *}")
    ms+=("${line#* }")
    awk -v t="${line% *}" 'BEGIN { exit !(t > 10) }' && break
  done
  echo "$(best "${ts[@]}") $(best "${ms[@]}") $status"
}

# reference FILE...: simdjson's parse of the files, best of $runs
reference() {
  local ts=()
  for _ in $(seq "$runs"); do ts+=("$("$build/bench/reference_parse" "$@")"); done
  best "${ts[@]}"
}

echo "| workload | tool | diff time | diff peak MiB | patch bytes | apply time | apply peak MiB | own apply | jsonpatch apply |"
echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | --- | --- |"
for w in records10 inserts20k; do
  left="$data/$w/left.json" right="$data/$w/right.json"
  ref_diff=$(reference "$left" "$right")
  ref_apply=$(reference "$left")
  echo "$w: simdjson parses both files in $ref_diff s, LEFT in $ref_apply s" >&2
  for entry in "${tools[@]}"; do
    name=${entry%%|*}
    read -r -a cmd <<<"${entry#*|}"
    patch="$work/patch.json" result="$work/result.json"
    read -r dt dm ds < <(measure "$patch" "${cmd[@]}" diff "$left" "$right")
    if [ "$ds" -ne 0 ]; then
      echo "$name diff on $w: status $ds: $(head -c 300 "$work/stderr")" >&2
      echo "| $w | $name | fails | | | | | | |"
      continue
    fi
    size=$(stat -c %s "$patch")
    read -r at am as < <(measure "$result" "${cmd[@]}" apply "$left" "$patch")
    if [ "$as" -ne 0 ]; then
      echo "$name apply on $w: status $as: $(head -c 300 "$work/stderr")" >&2
      verdicts="$(python3 bench/peers/verify.py "$left" "$patch" "$right") fails"
    else
      verdicts=$(python3 bench/peers/verify.py "$left" "$patch" "$right" "$result")
    fi
    read -r by_jsonpatch by_own <<<"$verdicts"
    awk -v w="$w" -v n="$name" -v dt="$dt" -v dm="$dm" -v s="$size" -v at="$at" -v am="$am" \
      -v rd="$ref_diff" -v ra="$ref_apply" -v own="$by_own" -v jp="$by_jsonpatch" 'BEGIN {
      printf "| %s | %s | %.1f× | %.0f | %d | %.1f× | %.0f | %s | %s |\n",
        w, n, dt / rd, dm / 1024, s, at / ra, am / 1024, own, jp }'
  done
done
