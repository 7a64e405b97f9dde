#!/usr/bin/env bash
# Builds kestrel with warnings as errors and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --thread [CTEST_ARGS...]  ThreadSanitizer in build-tsan/ (for
#                               the parallel paths; for instance -R 'json|stream')
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

dir=build
flags=(-DKESTREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DKESTREL_WERROR=ON -DKESTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  shift
elif [ "${1:-}" = "--thread" ]; then
  dir=build-tsan
  flags=(-DKESTREL_WERROR=ON -DKESTREL_TSAN=ON -DKESTREL_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  shift
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
