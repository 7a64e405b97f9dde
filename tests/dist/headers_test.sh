#!/usr/bin/env bash
# Every public header compiles alone, as a consumer's first include, with
# C++20 and the strict warnings, and gives no warning of its own; and a
# public header compiled without C++20 stops with an error that names it.
#   headers_test.sh CXX INCLUDE_DIR GENERATED_INCLUDE_DIR
set -euo pipefail
cxx=$1 include=$2 generated=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flags=(-fsyntax-only -I"$include" -I"$generated")
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
failures=0
headers=$( (cd "$include" && ls kestrel/*.h) && (cd "$generated" && ls kestrel/*.h))
# One compiler per header, eight at a time.
n=0
for h in $headers; do
  printf '#include "%s"\n' "$h" >"$tmp/tu$n.cc"
  ("$cxx" -std=c++20 "${flags[@]}" "${warnings[@]}" "$tmp/tu$n.cc" >"$tmp/log$n" 2>&1 ||
    echo "$h" >"$tmp/failed$n") &
  n=$((n + 1))
  [ $((n % 8)) -ne 0 ] || wait
done
wait
n=0
for h in $headers; do
  if [ -e "$tmp/failed$n" ]; then
    echo "FAIL: $h does not compile alone without warnings:" >&2
    cat "$tmp/log$n" >&2
    failures=$((failures + 1))
  fi
  n=$((n + 1))
done
for std in c++17 c++14; do
  for h in kestrel/diff.h kestrel/value.h kestrel/error.h; do
    printf '#include "%s"\n' "$h" >"$tmp/tu.cc"
    if "$cxx" -std=$std "${flags[@]}" "$tmp/tu.cc" 2>"$tmp/log"; then
      echo "FAIL: $h compiles with -std=$std" >&2
      failures=$((failures + 1))
    elif ! grep -m1 ': error:' "$tmp/log" | grep -q 'kestrel needs C++20'; then
      echo "FAIL: $h with -std=$std: the first error is not the one naming C++20:" >&2
      head -n 5 "$tmp/log" >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "headers: all compile alone"
