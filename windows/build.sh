#!/usr/bin/env bash
# windows/build.sh [--tests] [CMAKE_ARGS...]
#
# Builds quavelin.exe for 64-bit Windows on Debian 12: the static Windows
# libraries first (windows/build-deps.sh, which skips what is built), then the
# program with the MinGW-w64 toolchain, in Release, stripped, into
# build-windows/quavelin/quavelin.exe, and checks that it imports nothing but
# DLLs that come with Windows. Needs ./setup.sh --windows.
#
#   --tests      also configure the tests that run the .exe under wine
#                (ctest --test-dir build-windows/quavelin; needs ./setup.sh
#                --tests --windows, and root for the sandbox)
#   CMAKE_ARGS   passed on to the configure step, e.g. -Dservice_host=HOST
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-windows
tests=OFF
if [[ "${1:-}" == --tests ]]; then
  tests=ON
  shift
fi

"$root/windows/build-deps.sh" "$build"

cmake -S "$root" -B "$build/quavelin" \
  -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-x86_64.cmake" \
  -DQUAVELIN_WINDOWS_DEPS="$build/deps" -DCMAKE_BUILD_TYPE=Release -DQUAVELIN_TESTS=$tests "$@"
nice -n 19 cmake --build "$build/quavelin" -j"$(nproc)"
"$root/windows/check-imports.sh" "$build/quavelin/quavelin.exe"
