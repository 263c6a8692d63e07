#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a
# copy of its seed corpus. Any crash fails the run and leaves the input in
# build-fuzz/artifacts/; add it to the target's corpus as a regression case.
#   fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -DQUAVELIN_FUZZ=ON -DQUAVELIN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

mkdir -p "$build/artifacts"
for target in "$build"/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  seeds=(fuzz/corpus/${name#fuzz_})
  # The saved pages of the scraping tests are seeds too.
  if [[ $name == fuzz_page_scraping ]]; then seeds+=(tests/data/pages); fi
  work="$build/corpus/${name#fuzz_}"
  rm -rf "$work" && mkdir -p "$work"
  for dir in "${seeds[@]}"; do cp -r "$dir"/. "$work"/; done
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" 2>&1 | tail -n 12
done
echo "fuzzing: no crash found"
