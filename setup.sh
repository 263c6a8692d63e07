#!/usr/bin/env bash
# Installs what Quavelin needs from Debian's packages (only what is missing)
# and configures the build in ./build.
#   ./setup.sh           what building and running the program needs
#   ./setup.sh --tests   also what the tests, the sanitizer build and the fuzzers need
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ pkg-config libsqlite3-dev libxml2-dev libcurl4-openssl-dev libicu-dev
          ca-certificates)
tests=OFF
if [[ "${1:-}" == "--tests" ]]; then
  tests=ON
  packages+=(libgtest-dev python3 openssl iproute2 util-linux clang libclang-rt-14-dev clang-format
            sqlite3 curl tmux)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

cmake -S . -B build -DQUAVELIN_TESTS=$tests
