#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset, clang) and runs each for the
# given time, all side by side, each in a working copy of its committed corpus
# so that the repository's corpus stays small. Findings land in
# build-fuzz/findings/<target>/; the last lines of each log give executions
# and coverage.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     default 600 seconds, every target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(compile ir_text ir_run fused text)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build-fuzz/work
mkdir -p "$work"
pids=()
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/corpus/"$target"/* "$corpus"/
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -dict=fuzz/vorn.dict \
    -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$work/$target.log" 2>&1 &
  pids+=($!)
  echo "fuzz_$target: pid $!, log $work/$target.log"
done

status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: finding in build-fuzz/findings/${targets[$i]}/" >&2
    status=1
  fi
  grep -E '^#[0-9]+.*(DONE|cov:)' "$work/${targets[$i]}.log" | tail -1 | sed "s/^/fuzz_${targets[$i]}: /"
done
exit "$status"
