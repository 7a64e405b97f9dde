#!/usr/bin/env bash
# Proves that kestrel installs and packages as its users need it:
#   - cmake --install into a temporary prefix puts every file in its place
#     (the tools, the git driver, public headers only, libraries, CMake and
#     pkg-config packages, man pages, completions, documents), and the tools
#     report the project version;
#   - the installed git driver and completions (of both tools) pass their
#     tests;
#   - examples/library builds and gives its expected output through
#     find_package(kestrel) and through pkg-config, both against the
#     installed tree after it was moved elsewhere, and through
#     add_subdirectory of the source tree;
#   - by both routes (installed and add_subdirectory) a consumer reaches the
#     public headers and nothing else: every exported target compiles a
#     public header, and an internal header is not found;
#   - the static libraries link into a shared object (position-independent);
#   - the Python module (when the build has it) installs where the system's
#     python3 finds it and imports from there;
#   - cpack -G DEB builds a package with the right contents and dependencies
#     (and python3-kestrel beside it, with the module), and lintian (when
#     installed) finds no error in them.
#
#   scripts/check_install.sh [BUILD_DIR]
# BUILD_DIR is a configured build of this tree (such as build/ after
# scripts/test.sh); without it the tool alone is built in build-install/.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

# pkg-config, and the shells whose completions are checked.
need=()
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v zsh >/dev/null || need+=(zsh)
command -v fish >/dev/null || need+=(fish)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${need[@]}" >/dev/null 2>&1 || {
    $sudo apt-get update >/dev/null
    $sudo apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
  }
fi

build=${1:-build-install}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
build=$(realpath "$build")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# lib, or the multiarch directory on Debian (lib/x86_64-linux-gnu)
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
python=$(sed -n 's/^KESTREL_PYTHON:BOOL=//p' "$build/CMakeCache.txt")
python_exe=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }

step "install into a temporary prefix"
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kestrel bin/kestrel-patch bin/kestrel-git-diff \
  "$libdir/cmake/kestrel/kestrelConfig.cmake" "$libdir/cmake/kestrel/kestrelConfigVersion.cmake" \
  "$libdir/cmake/kestrel/kestrelTargets.cmake" "$libdir/pkgconfig/kestrel.pc" \
  share/man/man1/kestrel.1 share/man/man1/kestrel-patch.1 share/man/man1/kestrel-git-diff.1 \
  share/bash-completion/completions/kestrel share/bash-completion/completions/kestrel-patch \
  share/zsh/site-functions/_kestrel share/zsh/site-functions/_kestrel-patch \
  share/fish/vendor_completions.d/kestrel.fish share/fish/vendor_completions.d/kestrel-patch.fish \
  share/doc/kestrel/README.md share/doc/kestrel/LICENSE share/doc/kestrel/CHANGELOG.md \
  share/doc/kestrel/library.md; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for layer in base text term value json format myers glob jpath diff patch; do
  [ -f "$prefix/$libdir/libkestrel_$layer.a" ] || fail "not installed: $libdir/libkestrel_$layer.a"
done
[ -x "$prefix/bin/kestrel-git-diff" ] || fail "kestrel-git-diff is not executable"
# The public headers and nothing else.
want=$( (cd include && ls kestrel/*.h && echo kestrel/version.h) | LC_ALL=C sort)
have=$( (cd "$prefix/include" && find . -type f | sed 's|^\./||') | LC_ALL=C sort)
[ "$want" = "$have" ] || fail "installed headers differ from include/kestrel/:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
for tool in kestrel kestrel-patch; do
  out=$("$prefix/bin/$tool" --version 2>&1)
  [ "$out" = "v$version" ] || fail "$tool --version says '$out', the project version is $version"
done
grep -q "^\.TH KESTREL 1 .*kestrel $version" "$prefix/share/man/man1/kestrel.1" || fail "man page: no version $version"
grep -q "^\.TH KESTREL-PATCH 1 .*kestrel $version" "$prefix/share/man/man1/kestrel-patch.1" ||
  fail "kestrel-patch man page: no version $version"
for page in kestrel.1 kestrel-patch.1 kestrel-git-diff.1; do
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page" 2>&1)
  [ -z "$warnings" ] || fail "man page $page: groff warns: $warnings"
done

step "installed git driver and completions"
tests/dist/git_driver_test.sh "$prefix/bin/kestrel-git-diff" || fail "git driver"
KESTREL_REQUIRE_SHELLS=1 tests/dist/completions_test.sh "$prefix/bin/kestrel" \
  "$prefix/share/bash-completion/completions/kestrel" "$prefix/share/zsh/site-functions/_kestrel" \
  "$prefix/share/fish/vendor_completions.d/kestrel.fish" || fail "completions"
KESTREL_REQUIRE_SHELLS=1 tests/dist/patch_completions_test.sh "$prefix/bin/kestrel-patch" \
  "$prefix/share/bash-completion/completions/kestrel-patch" \
  "$prefix/share/zsh/site-functions/_kestrel-patch" \
  "$prefix/share/fish/vendor_completions.d/kestrel-patch.fish" || fail "kestrel-patch completions"

# The packages do not depend on the place they were installed to.
moved=$tmp/moved
mv "$prefix" "$moved"

# import_module WHAT DIR: imports kestrel from DIR (and from nowhere else)
# with the build's interpreter and compares two documents.
import_module() {
  local out
  if ! out=$(cd "$tmp" && PYTHONPATH=$2 "$python_exe" -c \
    'import kestrel, sys; assert kestrel.__file__.startswith(sys.argv[1]), kestrel.__file__
print(kestrel.__version__, kestrel.diff({"a": 1}, {"a": 2}).report())' "$2" 2>&1); then
    fail "$1: the module does not import:"$'\n'"$out"
  elif [ "$out" != "$version ['- .a: 1', '+ .a: 2']" ]; then
    fail "$1: the module says: $out"
  fi
}

if [ "$python" = ON ]; then
  step "the Python module, installed"
  # Debian's python3 reads PREFIX/lib/python3.X/dist-packages for a prefix
  # other than /usr (/usr/local).
  site=$(cd "$moved" && ls -d lib/python3.*/*-packages 2>/dev/null | head -n 1)
  for f in __init__.py __init__.pyi py.typed; do
    [ -f "$moved/$site/kestrel/$f" ] || fail "not installed: $site/kestrel/$f"
  done
  import_module installed "$moved/$site"
fi

# run_example WHAT DIR: runs the example built in DIR and compares its output.
run_example() {
  if ! diff -u examples/library/expected.txt <("$2") >"$tmp/example.diff"; then
    fail "$1: unexpected output"$'\n'"$(cat "$tmp/example.diff")"
  fi
}

step "examples/library through find_package(kestrel)"
if cmake -S examples/library -B "$tmp/find_package" -DCMAKE_PREFIX_PATH="$moved" >"$tmp/log" 2>&1 &&
  cmake --build "$tmp/find_package" -j "$jobs" >>"$tmp/log" 2>&1; then
  run_example find_package "$tmp/find_package/library_example"
else
  fail "find_package build:"$'\n'"$(tail -n 30 "$tmp/log")"
fi

step "examples/library through pkg-config"
# shellcheck disable=SC2086 # the flags are words
if flags=$(PKG_CONFIG_PATH=$moved/$libdir/pkgconfig pkg-config --cflags --libs kestrel) &&
  g++ -std=c++20 -o "$tmp/pkg_config_example" examples/library/main.cc $flags >"$tmp/log" 2>&1; then
  run_example pkg-config "$tmp/pkg_config_example"
else
  fail "pkg-config build:"$'\n'"$(tail -n 30 "$tmp/log")"
fi
[ "$(PKG_CONFIG_PATH=$moved/$libdir/pkgconfig pkg-config --modversion kestrel)" = "$version" ] ||
  fail "pkg-config: not version $version"

step "the static libraries link into a shared object"
if ! g++ -shared -o "$tmp/whole.so" -Wl,--whole-archive "$moved/$libdir"/libkestrel_*.a \
  -Wl,--no-whole-archive >"$tmp/log" 2>&1; then
  fail "a shared object from the static libraries:"$'\n'"$(grep -m 5 -i 'relocation\|error' "$tmp/log")"
fi

step "examples/library through add_subdirectory"
if cmake -S examples/library -B "$tmp/subdirectory" -DKESTREL_SOURCE_DIR="$src" >"$tmp/log" 2>&1 &&
  cmake --build "$tmp/subdirectory" -j "$jobs" >>"$tmp/log" 2>&1; then
  run_example add_subdirectory "$tmp/subdirectory/library_example"
  # Only the libraries the example links are built; no tests are configured.
  [ ! -e "$tmp/subdirectory/kestrel/kestrel" ] || fail "add_subdirectory built the tool"
  [ ! -e "$tmp/subdirectory/kestrel/tests" ] || fail "add_subdirectory configured the tests"
else
  fail "add_subdirectory build:"$'\n'"$(tail -n 30 "$tmp/log")"
fi

# check_surface ROUTE CMAKE_ARGS...: builds tests/dist/surface with every
# check of surface_ok (each must compile) and of surface_internal (each
# must fail because the header is not found, not for any other reason).
surface_ok=(kestrel::kestrel=kestrel/diff.h kestrel::kestrel=kestrel/json.h
  kestrel::kestrel=kestrel/version.h kestrel::base=kestrel/version.h)
for layer in patch diff myers glob jpath format json value text base term; do
  surface_ok+=("kestrel::$layer=kestrel/error.h")
done
surface_internal=(kestrel::kestrel=diff/container.h kestrel::kestrel=diff/cyclic_detection.h
  kestrel::kestrel=json/parser.h kestrel::kestrel=term/writer.h
  kestrel::diff=diff/container.h kestrel::diff=format/format.h kestrel::json=json/parser.h
  kestrel::term=term/writer.h kestrel::format=format/format.h kestrel::text=text/quote.h
  kestrel::myers=myers/myers.h kestrel::base=base/pages.h kestrel::value=text/utf8.h)
check_surface() {
  local route=$1 dir=$tmp/surface_$1
  shift
  local checks=("${surface_ok[@]}" "${surface_internal[@]}")
  local list
  list=$(IFS=';' && echo "${checks[*]}")
  if ! cmake -S tests/dist/surface -B "$dir" "$@" "-DCHECKS=$list" >"$tmp/log" 2>&1; then
    fail "$route surface: configure:"$'\n'"$(tail -n 30 "$tmp/log")"
    return
  fi
  local i=0 check header
  for check in "${checks[@]}"; do
    header=${check#*=}
    if [ "$i" -lt "${#surface_ok[@]}" ]; then
      cmake --build "$dir" -j "$jobs" --target "check_$i" >"$tmp/log" 2>&1 ||
        fail "$route surface: $check does not compile:"$'\n'"$(tail -n 30 "$tmp/log")"
    elif cmake --build "$dir" -j "$jobs" --target "check_$i" >"$tmp/log" 2>&1; then
      fail "$route surface: $check compiles: an internal header reaches the consumer"
    elif ! grep -qF "$header: No such file or directory" "$tmp/log"; then
      fail "$route surface: $check fails, but not for want of the header:"$'\n'"$(tail -n 30 "$tmp/log")"
    fi
    i=$((i + 1))
  done
}

step "the consumer surface: installed"
check_surface installed -DCMAKE_PREFIX_PATH="$moved"
step "the consumer surface: add_subdirectory"
check_surface add_subdirectory -DKESTREL_SOURCE_DIR="$src"

step "the .deb"
if (cd "$build" && cpack -G DEB -B "$tmp/deb" >"$tmp/log" 2>&1); then
  deb=$(ls "$tmp"/deb/kestrel_*.deb)
  pydeb=""
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "deb: not version $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libc6 libstdc++6 libgcc-s1; do
    [[ $depends == *"$dep "* || $depends == *"$dep" ]] || fail "deb: does not depend on $dep: $depends"
  done
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  [[ "$(dpkg-deb -f "$deb" Suggests)" == *bash-completion* ]] || fail "deb: does not suggest bash-completion"
  for f in ./usr/bin/kestrel ./usr/bin/kestrel-patch ./usr/bin/kestrel-git-diff ./usr/include/kestrel/diff.h \
    "./usr/$libdir/libkestrel_diff.a" "./usr/$libdir/cmake/kestrel/kestrelConfig.cmake" \
    "./usr/$libdir/pkgconfig/kestrel.pc" ./usr/share/man/man1/kestrel.1.gz ./usr/share/man/man1/kestrel-git-diff.1.gz \
    ./usr/share/man/man1/kestrel-patch.1.gz ./usr/share/bash-completion/completions/kestrel-patch \
    ./usr/share/zsh/vendor-completions/_kestrel-patch ./usr/share/fish/vendor_completions.d/kestrel-patch.fish \
    ./usr/share/bash-completion/completions/kestrel ./usr/share/zsh/vendor-completions/_kestrel \
    ./usr/share/fish/vendor_completions.d/kestrel.fish ./usr/share/doc/kestrel/LICENSE \
    ./usr/share/doc/kestrel/copyright ./usr/share/doc/kestrel/changelog.gz; do
    grep -qxF "$f" <<<"$contents" || fail "deb: no $f"
  done
  # Every man page compressed.
  uncompressed=$(grep '^\./usr/share/man/.*\.[1-9]$' <<<"$contents" || true)
  [ -z "$uncompressed" ] || fail "deb: uncompressed man pages: $uncompressed"
  # dpkg accepts it, dependencies included (a trial run: nothing is installed).
  if [ "$(id -u)" -eq 0 ]; then
    dpkg --dry-run -i "$deb" >"$tmp/log" 2>&1 || fail "deb: dpkg refuses it:"$'\n'"$(cat "$tmp/log")"
  fi
  dpkg-deb -x "$deb" "$tmp/unpacked"
  if [ "$python" = ON ]; then
    pydeb=$(ls "$tmp"/deb/python3-kestrel_*.deb)
    [ "$(dpkg-deb -f "$pydeb" Version)" = "$version" ] || fail "python3-kestrel: not version $version"
    [[ "$(dpkg-deb -f "$pydeb" Depends)" == *"python3 (>= "* ]] ||
      fail "python3-kestrel: does not depend on python3: $(dpkg-deb -f "$pydeb" Depends)"
    pycontents=$(dpkg-deb -c "$pydeb" | awk '{print $6}')
    for f in ./usr/lib/python3/dist-packages/kestrel/__init__.py ./usr/share/doc/python3-kestrel/copyright; do
      grep -qxF "$f" <<<"$pycontents" || fail "python3-kestrel: no $f"
    done
    grep -q '^\./usr/lib/python3/dist-packages/' <<<"$contents" && fail "deb: holds the Python module"
    dpkg-deb -x "$pydeb" "$tmp/pyunpacked"
    import_module python3-kestrel "$tmp/pyunpacked/usr/lib/python3/dist-packages"
  fi
  [ "$("$tmp/unpacked/usr/bin/kestrel" -v 2>&1)" = "v$version" ] || fail "deb: the tool does not run"
  [ "$("$tmp/unpacked/usr/bin/kestrel-patch" -v 2>&1)" = "v$version" ] || fail "deb: kestrel-patch does not run"
  if command -v lintian >/dev/null; then
    # Warnings and notes are shown; an error fails the check. (As root,
    # lintian says it would rather not run so: that line is dropped.)
    lintian --fail-on error "$deb" ${pydeb:+"$pydeb"} >"$tmp/lintian" 2>&1 || status=$?
    grep -v 'running with root privileges' "$tmp/lintian" || true
    [ "${status:-0}" -eq 0 ] || fail "deb: lintian reports errors"
  else
    echo "(lintian is not installed: the package is not checked by it)"
  fi
else
  fail "cpack:"$'\n'"$(tail -n 30 "$tmp/log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "check_install: $failures failed" >&2
  exit 1
fi
echo "check_install: all checks passed"
