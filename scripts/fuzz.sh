#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs every one
# of them for a bounded time, side by side, then prints the executions of
# each.
#   scripts/fuzz.sh            60 seconds per target
#   scripts/fuzz.sh SECONDS
# The seed corpora in fuzz/corpus/ are only read: the inputs a target adds,
# its log and any crashing input go to a temporary directory, which is
# removed after a clean run and kept (and named) when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

if ! command -v clang++ >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang >/dev/null
fi
jobs=$(nproc 2>/dev/null || echo 2)
CXX=clang++ cmake -S . -B build-fuzz -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-fuzz.XXXXXX")
# Undefined behaviour ends the run like a memory error does.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1

targets=()
pids=()
for binary in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$binary" _fuzz)
  mkdir -p "$work/$name/new"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # The first corpus directory is the one written to. A single input slower
  # than -timeout counts as a failure.
  "$binary" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/$name/" "$work/$name/new" "${seeds[@]}" \
    >"$work/$name/log" 2>&1 &
  targets+=("$name")
  pids+=($!)
done

failed=0
printf '%-10s %14s  %s\n' target executions result
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -n 1)
  printf '%-10s %14s  %s\n' "$name" "${runs:-?}" "$result"
done

if [ "$failed" -ne 0 ]; then
  for name in "${targets[@]}"; do
    if ! grep -q '^stat::number_of_executed_units' "$work/$name/log" ||
      grep -qE 'ERROR: (libFuzzer|AddressSanitizer)|runtime error' "$work/$name/log"; then
      echo "--- $name ($work/$name/log):"
      tail -n 40 "$work/$name/log"
    fi
  done
  echo "fuzzing failed; inputs, logs and crashes are in $work" >&2
  exit 1
fi
rm -rf "$work"
