#!/usr/bin/env bash
# Measures the program's crawl and downloads against plain curl doing the same
# work, inside the test sandbox (fake service, private network namespace).
#   bench/speed.sh [PROGRAM] [--runs N] [--growth-base A] [--only PART,...]
# PROGRAM defaults to build/quavelin; see bench/speed.py for the parts.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v curl >/dev/null || { echo "speed.sh: curl not found (./setup.sh --tests installs it)" >&2; exit 2; }
exec "$root/tests/sandbox/run-in-sandbox.sh" "${PYTHON:-python3}" "$root/bench/speed.py" "$@"
