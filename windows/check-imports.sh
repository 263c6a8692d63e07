#!/usr/bin/env bash
# windows/check-imports.sh EXE...
#
# Fails unless every DLL that each executable imports is one that Windows
# itself provides, so that the .exe runs alone, with no DLL beside it.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 EXE..." >&2
  exit 2
fi
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "check-imports: $objdump not found; run ./setup.sh --windows" >&2; exit 1; }

system_dlls=(kernel32 msvcrt ws2_32 crypt32 advapi32 bcrypt secur32 user32 shell32 ole32 normaliz
             iphlpapi wldap32 ntdll winmm shlwapi userenv)
status=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }')
  [[ -n "$imports" ]] || { echo "check-imports: $exe: no import table" >&2; status=1; continue; }
  for dll in $imports; do
    if [[ " ${system_dlls[*]} " != *" ${dll%.dll} "* && "$dll" != api-ms-win-* ]]; then
      echo "check-imports: $exe imports $dll, which Windows does not provide" >&2
      status=1
    fi
  done
  echo "$(basename "$exe"): $(stat -c %s "$exe") bytes, imports: $(echo $imports)"
done
exit "$status"
