#!/usr/bin/env bash
# Installs the peers that bench/peers/run.sh measures kestrel-patch against,
# none of which the project's build needs:
#   - python3-jsonpatch and nlohmann-json3-dev, Debian's packages (apt-get);
#   - jsondiffpatch and fast-json-patch from npm, into PEERS_DIR/node;
#   - nlohmann_patch, bench/peers/nlohmann_patch.cc built into PEERS_DIR.
#
#   bench/peers/setup.sh [PEERS_DIR]   (default: $KESTREL_PEERS_DIR or build-peers)
#
# PEERS_DIR is inside the work tree and ignored by git (build*/). A python3
# whose own site already has jsonpatch keeps it; the Debian package is there
# besides for /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-${KESTREL_PEERS_DIR:-build-peers}}
mkdir -p "$dir"

need=()
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
/usr/bin/python3 -c 'import jsonpatch' 2>/dev/null || need+=(python3-jsonpatch)
command -v npm >/dev/null || need+=(npm)
command -v g++ >/dev/null || need+=(g++)
[ -x /usr/bin/time ] || need+=(time)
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

# The npm peers, at the versions the README's table was measured with.
node_dir="$dir/node"
if [ ! -d "$node_dir/node_modules/jsondiffpatch" ] || [ ! -d "$node_dir/node_modules/fast-json-patch" ]; then
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --loglevel=error \
    jsondiffpatch@0.7.7 fast-json-patch@3.1.1 >/dev/null
fi

# nlohmann::json's diff and patch, optimised as a user's release build is.
src=bench/peers/nlohmann_patch.cc
if [ ! -x "$dir/nlohmann_patch" ] || [ "$src" -nt "$dir/nlohmann_patch" ]; then
  g++ -std=c++20 -O2 -DNDEBUG -o "$dir/nlohmann_patch" "$src"
fi
