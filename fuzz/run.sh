#!/usr/bin/env bash
# Runs every fuzz target (each fuzz/fuzz_NAME.cpp but the support file) for
# SECONDS, all at once, starting from (and adding to) its corpus in
# fuzz/corpus/NAME; every input kept in fuzz/regressions/NAME is replayed
# first, one by one. Prints one line per target, in name order; a crash,
# hang or sanitizer report fails the run, prints the end of the report and
# leaves the input and the log in BUILD_DIR/fuzz-findings/NAME/. A target
# that was not built fails too. Every path handed to a target is absolute:
# the targets work in a scratch directory of their own.
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
# Undefined behaviour counts as a finding, not as a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

# Writes the target's line (and, on a failure, the evidence) to its report.
run_target() {
  local target=$1 bin=$2 corpus=$3 findings=$4 kept=0 failed=0 input log
  cd "$findings"
  rm -f replay-*.log
  for input in "$here/regressions/$target/"*; do
    [ -f "$input" ] || continue
    kept=$((kept + 1))
    log="$findings/replay-$(basename "$input").log"
    if ! "$bin" -runs=0 -timeout=10 "$input" >"$log" 2>&1; then
      echo "fuzz_$target: kept input fails again: $input (log: $log)"
      tail -n 25 "$log" | sed 's/^/  /'
      failed=1
    fi
  done
  # A kept input that fails again is the finding; fuzzing would only find
  # it once more.
  [ "$failed" -eq 0 ] || return 1
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=0 -artifact_prefix="$findings/" "$corpus" >fuzz.log 2>&1; then
    echo "fuzz_$target: FINDING (kept inputs replayed: $kept; log: $findings/fuzz.log)"
    ls "$findings" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|  input: $findings/|" || true
    tail -n 25 fuzz.log | sed 's/^/  /'
    failed=1
  else
    echo "fuzz_$target: no new findings in ${seconds}s (kept inputs replayed: $kept)"
  fi
  return $failed
}

targets=()
for source in "$here"/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  [ "$name" = fuzz_support ] || targets+=("${name#fuzz_}")
done

status=0
pids=()
for target in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$findings"
  if [ ! -x "$bin" ]; then
    echo "fuzz_$target: not built: $bin is missing" >"$findings/report"
    status=1
    continue
  fi
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  rm -f "$findings/"{crash,leak,timeout,oom,slow-unit}-*
  cp -n "$here/corpus/$target/"* "$corpus/" 2>/dev/null || true
  run_target "$target" "$bin" "$corpus" "$findings" >"$findings/report" &
  pids+=("$!")
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for target in "${targets[@]}"; do
  cat "$build/fuzz-findings/$target/report"
done
exit $status
