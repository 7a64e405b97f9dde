#!/usr/bin/env bash
# Installs what building and testing kestrel needs, when the machine lacks it:
# a C++20 compiler, CMake, GoogleTest/GoogleMock, python3-jsonpatch (the
# independent implementation tests/conformance checks kestrel-patch
# against), what the Python module is built and tested with (the system
# python3's development files, pybind11, pytest) and, for bench/ (--bench),
# Google Benchmark, simdjson (the reference parser the benchmarks compare
# with), python3 (the workload generator, bench/gen.py), GNU time (wall time
# and peak memory), jq (one of the tools bench/compare.sh times) and
# python3-deepdiff (which bench/python compares the module with).
set -euo pipefail

need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
python3 -c 'import jsonpatch' 2>/dev/null || /usr/bin/python3 -c 'import jsonpatch' 2>/dev/null ||
  need+=(python3-jsonpatch)
# The module is built for the system's python3 (/usr/bin/python3), whatever
# else PATH holds, and tested with its pytest.
[ -x /usr/bin/python3 ] || need+=(python3)
compgen -G '/usr/include/python3*/Python.h' >/dev/null || need+=(python3-dev)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
/usr/bin/python3 -c 'import pytest' 2>/dev/null || need+=(python3-pytest)
if [ "${1:-}" = "--bench" ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  [ -f /usr/include/simdjson.h ] || need+=(libsimdjson-dev)
  command -v python3 >/dev/null || need+=(python3)
  [ -x /usr/bin/time ] || need+=(time)
  command -v jq >/dev/null || need+=(jq)
  /usr/bin/python3 -c 'import deepdiff' 2>/dev/null || need+=(python3-deepdiff)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y "${need[@]}" >/dev/null 2>&1 || {
    $sudo apt-get update >/dev/null
    $sudo apt-get install -y "${need[@]}"
  }
fi
