#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, all at once, starting from (and
# adding to) its corpus in fuzz/corpus/<target>; every input kept in
# fuzz/regressions/<target> is replayed first, one by one. A crash, hang or
# sanitizer report fails the run and leaves the input and the log in
# BUILD_DIR/fuzz-findings/<target>/. Every path handed to a target is
# absolute: the targets work in a scratch directory of their own.
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
# Undefined behaviour counts as a finding, not as a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

run_target() {
  local target=$1 bin=$2 corpus=$3 findings=$4 failed=0
  cd "$findings"
  : >replay.log
  for input in "$here/regressions/$target/"*; do
    [ -f "$input" ] || continue
    if ! "$bin" -runs=0 -timeout=10 "$input" >>replay.log 2>&1; then
      echo "fuzz_$target: kept input fails again: $input (see $findings/replay.log)"
      failed=1
    fi
  done
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=0 -artifact_prefix="$findings/" "$corpus" >fuzz.log 2>&1; then
    echo "fuzz_$target: FINDING (see $findings/fuzz.log)"
    ls "$findings" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|  input: $findings/|" || true
    failed=1
  else
    echo "fuzz_$target: no new findings in ${seconds}s"
  fi
  return $failed
}

status=0
pids=()
for target in calendar index index_ops record records config form answers; do
  bin="$build/fuzz/fuzz_$target"
  [ -x "$bin" ] || continue
  corpus="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  rm -f "$findings/"{crash,leak,timeout,oom,slow-unit}-*
  cp -n "$here/corpus/$target/"* "$corpus/" 2>/dev/null || true
  run_target "$target" "$bin" "$corpus" "$findings" &
  pids+=("$!")
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
