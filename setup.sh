#!/usr/bin/env bash
# Installs what Quavelin needs from Debian's packages (only what is missing)
# and configures the build in ./build.
#   ./setup.sh             what building and running the program, and packaging it, need
#   ./setup.sh --tests     also what the tests, the sanitizer build, the fuzzers and the
#                          package test need
#   ./setup.sh --windows   also the MinGW-w64 cross toolchain, wine and what
#                          windows/build.sh needs (with --tests: also what its
#                          tests under wine need)
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ pkg-config libsqlite3-dev libxml2-dev libcurl4-openssl-dev libicu-dev
          libtag1-dev nlohmann-json3-dev ca-certificates dpkg-dev file)
tests=OFF
for option in "$@"; do
  case $option in
    --tests)
      tests=ON
      packages+=(libgtest-dev python3 python3-mutagen openssl iproute2 util-linux clang libclang-rt-14-dev
                clang-format sqlite3 curl aria2 tmux debootstrap lintian man-db)
      ;;
    --windows)
      # The cross compiler (posix threads) and its objdump, which checks the
      # .exe's imports; wine64 with the GnuTLS its Schannel uses; apt-get
      # source (dpkg-dev), tclsh for the SQLite amalgamation, utf8-cpp's
      # headers for TagLib, nlohmann-json's headers (also in the list above),
      # and GoogleTest's source for the unit tests' Windows build.
      packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine libgnutls30
                dpkg-dev tcl libutfcpp-dev nlohmann-json3-dev googletest)
      ;;
    *)
      echo "setup.sh: unknown option '$option' (known: --tests, --windows)" >&2
      exit 2
      ;;
  esac
done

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
