#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a
# copy of its seed corpus, as many side by side as there are cores. Any crash
# fails the run and leaves the input in build-fuzz/artifacts/; add it to the
# target's corpus as a regression case.
#   fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -DQUAVELIN_FUZZ=ON -DQUAVELIN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

mkdir -p "$build/artifacts" "$build/logs"

# run_target TARGET: the target on a fresh copy of its seed corpus for the
# bounded time; its output in logs/NAME.log, its exit status in logs/NAME.status.
run_target() {
  local target=$1 name dir
  name=$(basename "$target")
  local seeds=(fuzz/corpus/${name#fuzz_})
  # The saved pages of the scraping tests are seeds too.
  if [[ $name == fuzz_page_scraping ]]; then seeds+=(tests/data/pages); fi
  local work="$build/corpus/${name#fuzz_}" status=0
  rm -rf "$work" && mkdir -p "$work"
  for dir in "${seeds[@]}"; do cp -r "$dir"/. "$work"/; done
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" >"$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
}

# The targets run side by side, as many at once as there are cores: each is
# one process, so each still has a core for its whole time.
targets=()
for target in "$build"/fuzz/fuzz_*; do
  [[ -x "$target" ]] && targets+=("$target")
done
rm -f "$build"/logs/*.status
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  echo "== $name for ${seconds}s"
  tail -n 12 "$build/logs/$name.log"
  [[ "$(cat "$build/logs/$name.status" 2>/dev/null)" == 0 ]] || failed+=("$name")
done
if ((${#failed[@]})); then
  echo "fuzzing: ${failed[*]} failed (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzzing: no crash found"
