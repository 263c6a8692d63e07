#!/usr/bin/env bash
# windows/smoke/run.sh [BUILD_DIR]
#
# Builds the Windows libraries if needed (windows/build-deps.sh), links the
# smoke test against them (BUILD_DIR/smoke/smoke.exe, default BUILD_DIR:
# build-windows), checks that the executable imports nothing but DLLs that
# come with Windows, and runs it under wine inside the test sandbox, where
# music.163.com is the local fake service. Needs ./setup.sh --tests --windows,
# and root (or unprivileged user namespaces) for the sandbox.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")

"$root/windows/build-deps.sh" "$build"

nice -n 19 cmake -S "$root/windows/smoke" -B "$build/smoke" \
  -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-x86_64.cmake" \
  -DQUAVELIN_WINDOWS_DEPS="$build/deps" -DCMAKE_BUILD_TYPE=Release >"$build/smoke.configure.log" ||
  { cat "$build/smoke.configure.log" >&2; exit 1; }
nice -n 19 cmake --build "$build/smoke" -j2
exe=$build/smoke/smoke.exe

# Every DLL it imports must be one that Windows itself provides.
system_dlls=(kernel32 msvcrt ws2_32 crypt32 advapi32 bcrypt secur32 user32 shell32 ole32 normaliz
             iphlpapi wldap32 ntdll winmm shlwapi userenv)
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print tolower($3) }')
echo "smoke.exe: $(stat -c %s "$exe") bytes, imports: $(echo $imports)"
for dll in $imports; do
  [[ " ${system_dlls[*]} " == *" ${dll%.dll} "* || "$dll" == api-ms-win-* ]] ||
    { echo "smoke.exe imports $dll, which Windows does not provide" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quavelin-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/tests/sandbox/run-in-sandbox.sh" "$root/windows/wine-run.sh" "$exe"
