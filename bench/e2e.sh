#!/usr/bin/env bash
# End-to-end measurement of the tool: wall time and peak memory of
#   kestrel LEFT RIGHT > out      and      kestrel -r LEFT RIGHT > out
# on the records (100 MB per side) and wide (1,000,000 keys) workloads, and
# in the same run the time simdjson's DOM parser takes to parse both files.
# Prints the ratios: wall time / reference parse time, peak memory /
# combined file size. Targets: at most 3 and at most 4; tighter ones for the
# plain rendering and the report (-r): records at most 1.0 and 0.8 of the
# reference, wide at most 1.3 and 1.1, and peak memory at most 2.0 (records)
# and 2.5 (wide) times the inputs. The mode "ignore"
# adds -i '*.id' -i '.meta*' to the rendering; its last column is its wall
# time over that of the plain rendering. The mode "myers" aligns arrays
# (--slice-myers): targets at most 3 on inserts200k and disjoint100k, at
# most 2 on records100, memory at most 4 everywhere.
#
# kestrel-patch (the "patch" rows): `kestrel-patch diff` against kestrel's
# report of the same files (`kestrel -r`; on inserts200k `kestrel
# --slice-myers -r`, the same alignment) on records100, wide1m and
# inserts200k, wall time and peak memory as ratios to the report's; and
# `kestrel-patch apply` of the records100 patch to its left document
# against simdjson's parse of that document. Targets: diff at most 1.5 in
# time and 1.3 in memory; apply at most 1.5. The kestrel-patch measured is
# the one beside each kestrel binary.
#
# Arrays matched by key (the "keyed" rows): `kestrel-patch diff
# --by-position` with --key (records100, its arrays of records by "id";
# shuffled200k, 200,000 small objects shuffled, by "id") and --unordered
# (shuffled200k) against the same command without them, wall time and peak
# memory as ratios. Targets: records100 at most 1.3, shuffled200k at most 2,
# in time and in memory.
#
# The ndjson workload (1,000,000 lines per side, about 1% of them changed)
# runs kestrel --stream-lines and kestrel --stream against simdjson's
# parse_many of the same two files. Targets: at most 2 and at most 3.
#
#   bench/e2e.sh [DATA_DIR]   (default: $KESTREL_BENCH_DATA or ./bench-data)
#
# KESTREL_BENCH_RUNS runs of each measurement (default 3); each figure is
# the best of them, or their median with KESTREL_BENCH_STAT=median.
# KESTREL_BENCH_WORKLOADS limits the run to some of records100 wide1m
# inserts200k disjoint100k ndjson1m moves keyed (default: all of them).
# KESTREL_BENCH_TOOLS="BIN..." measures these builds of the tool, mode by
# mode one after the other, instead of the one built here; each row then
# starts with the binary's name.
# KESTREL_BENCH_CPUS=LIST runs the tool and the reference under
# `taskset -c LIST` (for instance 0, for one core).
#
# The workloads are generated into DATA_DIR by bench/gen.py when they are
# missing (KESTREL_GEN=PATH uses another generator with its command line).
# scripts/setup.sh --bench (run first) installs what the run needs.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-${KESTREL_BENCH_DATA:-bench-data}}
gen=${KESTREL_GEN:-bench/gen.py}
build=${KESTREL_BENCH_BUILD:-build-bench}
runs=${KESTREL_BENCH_RUNS:-3}
stat=${KESTREL_BENCH_STAT:-best}
workloads=" ${KESTREL_BENCH_WORKLOADS:-records100 wide1m inserts200k disjoint100k ndjson1m moves keyed} "
# wanted NAME: whether the workload NAME is measured
wanted() { [[ "$workloads" == *" $1 "* ]]; }
pin=()
[ -n "${KESTREL_BENCH_CPUS:-}" ] && pin=(taskset -c "$KESTREL_BENCH_CPUS")

scripts/setup.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrel kestrel-patch reference_parse >/dev/null
read -r -a tools <<<"${KESTREL_BENCH_TOOLS:-$build/kestrel}"
# label BIN: the row's leading column when several builds are measured
label() { [ "${#tools[@]}" -gt 1 ] && printf '%-16s ' "$(basename "$1")"; true; }
header_label() { [ "${#tools[@]}" -gt 1 ] && printf '%-16s ' build; true; }

# generate NAME FILE ARGS...: generates the workload NAME (the pair's left FILE)
# when it is measured and missing.
generate() {
  local name=$1 file=$2
  shift 2
  wanted "${name%%[0-9]*}" || wanted "$name" || return 0
  [ -f "$data/$name/$file" ] || python3 "$gen" "$@" --out "$data/$name" >/dev/null
}
mkdir -p "$data"
generate records100 left.json records --mb 100
generate wide1m left.json wide --n 1000000
generate inserts200k left.json inserts --n 200000
generate disjoint100k left.json disjoint --n 100000
for n in 20000 80000 320000; do
  generate "moves$n" left.json moves --n "$n" --rate 0.05
done
generate ndjson1m left.ndjson ndjson --n 1000000

timing=$(mktemp)
patches=$(mktemp -d)
trap 'rm -rf "$timing" "$patches"' EXIT

# pick NUMBER...: the best (smallest) or the median of the numbers
pick() {
  printf '%s\n' "$@" | sort -g | awk -v stat="$stat" '{ v[NR] = $1 }
    END { if (stat == "median") print v[int((NR + 1) / 2)]; else print v[1] }'
}

# $runs runs: prints "seconds peak_kib", each the best or the median
measure() {
  local ts=() ms=()
  for _ in $(seq "$runs"); do
    local out
    # The tool exits with 6 when the documents differ: that is no failure here.
    /usr/bin/time -o "$timing" -f "%e %M" "${pin[@]}" "$@" >/dev/null 2>/dev/null || true
    out=$(tail -n 1 "$timing")
    ts+=("${out% *}")
    ms+=("${out#* }")
  done
  echo "$(pick "${ts[@]}") $(pick "${ms[@]}")"
}

# $runs runs of the reference parse (arguments as for reference_parse)
reference() {
  local ts=()
  for _ in $(seq "$runs"); do ts+=("$("${pin[@]}" "$build/bench/reference_parse" "$@")"); done
  pick "${ts[@]}"
}

header_label
printf '%-10s %-6s %8s %8s %10s %8s %8s %8s\n' workload mode wall_s ref_s time_ratio peak_MiB mem_ratio vs_plain
# modes_of WORKLOAD: the modes measured on it
modes_of() {
  case "$1" in
    records100) echo render report ignore myers ;;
    inserts200k | disjoint100k) echo render myers ;;
    *) echo render report ignore ;;
  esac
}

# measure_row PLAIN_MODE FLAG...: one row per build for workload $w in mode
# $mode, against $ref and $bytes; the time of PLAIN_MODE is the one that
# "vs_plain" divides by, and that mode comes first.
measure_row() {
  local plain_mode=$1 tool t m
  shift
  for tool in "${tools[@]}"; do
    read -r t m < <(measure "$tool" "$@" "$left" "$right")
    [ "$mode" = "$plain_mode" ] && plain[$tool]=$t
    label "$tool"
    awk -v w="$w" -v mode="$mode" -v t="$t" -v ref="$ref" -v m="$m" -v b="$bytes" -v p="${plain[$tool]}" 'BEGIN {
      printf "%-10s %-6s %8.2f %8.3f %10.2f %8.0f %8.2f %8.2f\n", w, mode, t, ref, t / ref, m / 1024, m * 1024 / b, t / p }'
  done
}

for w in records100 wide1m inserts200k disjoint100k ${KESTREL_BENCH_EXTRA:-}; do
  wanted "$w" || [[ " ${KESTREL_BENCH_EXTRA:-} " == *" $w "* ]] || continue
  left="$data/$w/left.json" right="$data/$w/right.json"
  bytes=$(( $(stat -c %s "$left") + $(stat -c %s "$right") ))
  ref=$(reference "$left" "$right")
  declare -A plain=()
  for mode in $(modes_of "$w"); do
    flag=()
    [ "$mode" = report ] && flag=(-r)
    [ "$mode" = ignore ] && flag=(-i '*.id' -i '.meta*')
    [ "$mode" = myers ] && flag=(--slice-myers)
    measure_row render "${flag[@]}"
  done
done

# Streams: both modes against parse_many; "vs_plain" is the time over that
# of --stream-lines.
for w in ndjson1m; do
  wanted "$w" || continue
  left="$data/$w/left.ndjson" right="$data/$w/right.ndjson"
  bytes=$(( $(stat -c %s "$left") + $(stat -c %s "$right") ))
  ref=$(reference --many "$left" "$right")
  declare -A plain=()
  for mode in lines stream; do
    flag=(--stream-lines)
    [ "$mode" = stream ] && flag=(--stream)
    measure_row lines "${flag[@]}"
  done
done

# kestrel-patch: each row's base is kestrel's report (diff) or simdjson's
# parse of the document (apply).
patch_rows=()
for w in records100 wide1m inserts200k; do wanted "$w" && patch_rows+=("$w"); done
if [ "${#patch_rows[@]}" -gt 0 ]; then
  echo
  header_label
  printf '%-10s %-6s %8s %8s %10s %8s %8s %8s\n' patch command wall_s base_s time_ratio peak_MiB base_MiB mem_ratio
  for w in "${patch_rows[@]}"; do
    left="$data/$w/left.json" right="$data/$w/right.json"
    base_flags=(-r)
    [ "$w" = inserts200k ] && base_flags=(--slice-myers -r)
    for tool in "${tools[@]}"; do
      patch_tool=$(dirname "$tool")/kestrel-patch
      [ -x "$patch_tool" ] || continue
      read -r bt bm < <(measure "$tool" "${base_flags[@]}" "$left" "$right")
      read -r t m < <(measure "$patch_tool" diff "$left" "$right")
      label "$tool"
      awk -v w="$w" -v t="$t" -v bt="$bt" -v m="$m" -v bm="$bm" 'BEGIN {
        printf "%-10s %-6s %8.2f %8.3f %10.2f %8.0f %8.0f %8.2f\n", w, "diff", t, bt, t / bt, m / 1024, bm / 1024, m / bm }'
      if [ "$w" = records100 ]; then
        # The patch is made once per build; the document is the left file.
        patch_file=$(mktemp "$patches/records.XXXXXX")
        "$patch_tool" diff "$left" "$right" >"$patch_file" || [ $? -eq 6 ]
        ref=$(reference "$left")
        read -r t m < <(measure "$patch_tool" apply "$left" "$patch_file")
        bytes=$(stat -c %s "$left")
        label "$tool"
        awk -v w="$w" -v t="$t" -v ref="$ref" -v m="$m" -v b="$bytes" 'BEGIN {
          printf "%-10s %-6s %8.2f %8.3f %10.2f %8.0f %8.0f %8.2f\n", w, "apply", t, ref, t / ref, m / 1024, b / 1048576, m * 1024 / b }'
      fi
    done
  done
fi

# Arrays matched by key or as sets, against the same files by position.
if wanted keyed; then
  [ -f "$data/records100/left.json" ] ||
    python3 "$gen" records --mb 100 --out "$data/records100" >/dev/null
  [ -f "$data/shuffled200k/left.json" ] ||
    python3 "$gen" moves --n 200000 --rate 1 --out "$data/shuffled200k" >/dev/null
  echo
  header_label
  printf '%-12s %-12s %8s %8s %10s %8s %8s %8s\n' keyed option wall_s base_s time_ratio peak_MiB base_MiB mem_ratio
  for row in "records100 --key={.users,.orders,.events}=id" "shuffled200k --key==id" \
    "shuffled200k --unordered="; do
    read -r w option <<<"$row"
    left="$data/$w/left.json" right="$data/$w/right.json"
    for tool in "${tools[@]}"; do
      patch_tool=$(dirname "$tool")/kestrel-patch
      [ -x "$patch_tool" ] || continue
      read -r bt bm < <(measure "$patch_tool" diff --by-position "$left" "$right")
      read -r t m < <(measure "$patch_tool" diff --by-position "$option" "$left" "$right")
      label "$tool"
      awk -v w="$w" -v o="$option" -v t="$t" -v bt="$bt" -v m="$m" -v bm="$bm" 'BEGIN {
        printf "%-12s %-12s %8.2f %8.3f %10.2f %8.0f %8.0f %8.2f\n", w, substr(o, 3, index(o, "=") - 3), t, bt, t / bt, m / 1024, bm / 1024, m / bm }'
    done
  done
fi

# The alignment's worst case: every element keeps its match but 5% moved,
# so any shortest-script search does work in proportion to N times the
# script's length. No target; the growth is what is shown.
wanted moves || exit 0
echo
header_label
printf '%-10s %8s %8s %10s\n' moves wall_s ref_s time_ratio
for n in 20000 80000 320000; do
  left="$data/moves$n/left.json" right="$data/moves$n/right.json"
  ref=$(runs=1 reference "$left" "$right")
  for tool in "${tools[@]}"; do
    read -r t m < <(runs=1 measure "$tool" --slice-myers "$left" "$right")
    label "$tool"
    awk -v n="$n" -v t="$t" -v ref="$ref" 'BEGIN { printf "%-10s %8.2f %8.3f %10.2f\n", n, t, ref, t / ref }'
  done
done
