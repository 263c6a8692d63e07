#!/usr/bin/env bash
# windows/wine-run.sh EXE [ARGS...]
#
# Runs a Windows console program under Debian's 64-bit wine, with no display,
# passing on its standard streams, and exits with its status.
#
# Without WINEPREFIX set, the program runs in a fresh wine prefix made in a
# temporary directory (about 5 s and 0.7 GB), which is removed afterwards;
# with WINEPREFIX set, that prefix is used (and made if missing) and kept.
# A prefix can be reused across sandbox runs: crypt32 reads the CA bundle anew.
#
# No wine process is left running: the prefix's wineserver is ended when the
# program has ended, unless it was already running when this script started.
# So a caller that runs many programs in one prefix keeps one server for all
# of them (a start then takes about 0.1 s instead of 0.7 s):
#   wineserver -p; wine-run.sh A.EXE; wine-run.sh B.EXE; ...; wineserver -k
# Such a server must run in the same network namespace as the programs (inside
# tests/sandbox/run-in-sandbox.sh with them): wine opens a program's sockets in
# its wineserver, so a server started outside the sandbox connects them to the
# host's loopback, not the fake service.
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

# Wine gives a Windows program's file names to the system in the locale's
# character set: in one that is not UTF-8 (the C locale of a bare environment,
# as CI's may be) a name beyond ASCII cannot be made at all.
if [[ "$(locale charmap 2>/dev/null)" != UTF-8 ]]; then
  export LC_ALL=C.UTF-8
fi

# No debug channels (this also keeps Debian's wine wrapper from advising wine32),
# no Mono or Gecko installation when the prefix is made, no menu entries or
# file associations written into the home directory, no window.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}
unset DISPLAY WAYLAND_DISPLAY

own_prefix=
own_server=yes
if [[ -z "${WINEPREFIX:-}" ]]; then
  own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/quavelin-wine.XXXXXX")
  export WINEPREFIX=$own_prefix/prefix
  # wineserver keeps its socket in a directory under TMPDIR, one per prefix,
  # that it does not remove: let it go with the prefix.
  export TMPDIR=$own_prefix
elif wineserver -k0 2>/dev/null; then
  own_server=  # (signal 0 only asks whether the prefix's server is running)
fi

finish() {
  local status=$?
  trap - EXIT
  if [[ -n "$own_server" ]]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  [[ -z "$own_prefix" ]] || rm -rf "$own_prefix"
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
