#!/usr/bin/env bash
# windows/wine-run.sh EXE [ARGS...]
#
# Runs a Windows console program under Debian's 64-bit wine, with no display,
# passing on its standard streams, and exits with its status.
#
# Without WINEPREFIX set, the program runs in a fresh wine prefix made in a
# temporary directory (about 5 s and 0.7 GB the first time), which is removed
# afterwards; with WINEPREFIX set, that prefix is used (and made if missing)
# and kept. Either way no wine process is left running when this script ends:
# a prefix of its own has its wineserver ended at once, a given one is waited
# for until its wineserver ends by itself (3 s after its last program).
#
# Wine's crypt32 takes its trusted roots from the system CA bundle
# (/etc/ssl/certs/ca-certificates.crt), so inside tests/sandbox/run-in-sandbox.sh
# the run's test CA is trusted by Windows programs too.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 EXE [ARGS...]" >&2
  exit 2
fi
command -v wine >/dev/null && [[ -x /usr/lib/wine/wine64 ]] ||
  { echo "wine-run: wine64 not found; run ./setup.sh --windows" >&2; exit 125; }

# No debug channels (this also keeps Debian's wine wrapper from advising wine32),
# no Mono or Gecko installation when the prefix is made, no menu entries or
# file associations written into the home directory, no window.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}
unset DISPLAY WAYLAND_DISPLAY

own_prefix=
if [[ -z "${WINEPREFIX:-}" ]]; then
  own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/quavelin-wine.XXXXXX")
  export WINEPREFIX=$own_prefix/prefix
fi

finish() {
  local status=$?
  trap - EXIT
  if [[ -n "$own_prefix" ]]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$own_prefix"
  else
    wineserver -w 2>/dev/null || true
  fi
  exit "$status"
}
trap finish EXIT

# Make the prefix first, so that its messages stay out of the program's output.
if [[ ! -d "$WINEPREFIX/drive_c/windows" ]]; then
  log=$(mktemp "${TMPDIR:-/tmp}/quavelin-wineboot.XXXXXX")
  if ! wine wineboot --init >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "wine-run: could not make the wine prefix $WINEPREFIX" >&2
    exit 125
  fi
  rm -f "$log"
fi

status=0
wine "$@" || status=$?
exit "$status"
