#!/usr/bin/env bash
# Measures the program's crawl and downloads against plain curl doing the same
# work, inside the test sandbox (fake service, private network namespace).
#   bench/speed.sh [PROGRAM] [--runs N] [--growth-base A] [--only PART,...]
# PROGRAM defaults to build/quavelin; see bench/speed.py for the parts.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for tool in curl aria2c; do
  command -v $tool >/dev/null || { echo "speed.sh: $tool not found (./setup.sh --tests installs it)" >&2; exit 2; }
done
exec "$root/tests/sandbox/run-in-sandbox.sh" "${PYTHON:-python3}" "$root/bench/speed.py" "$@"
