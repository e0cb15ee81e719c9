#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, starting from (and adding to) its
# corpus in fuzz/corpus/<target>; inputs kept in fuzz/regressions/<target>
# are replayed first. A crash, hang or sanitizer report fails the run and
# leaves the input in BUILD_DIR/fuzz-findings/<target>/. Every path handed
# to a target is absolute: the targets work in a scratch directory of their
# own.
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
# Undefined behaviour counts as a finding, not as a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
status=0
pids=()
for target in calendar index index_ops record config form answers; do
  bin="$build/fuzz/fuzz_$target"
  [ -x "$bin" ] || continue
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus" "$build/fuzz-findings/$target"
  rm -f "$build/fuzz-findings/$target/"{crash,leak,timeout,oom,slow-unit}-*
  cp -n "$here/corpus/$target/"* "$corpus/" 2>/dev/null || true
  if [ -d "$here/regressions/$target" ] && ls "$here/regressions/$target/"* >/dev/null 2>&1; then
    "$bin" -runs=0 -timeout=10 "$here/regressions/$target/"* >"$build/fuzz-findings/$target/replay.log" 2>&1 ||
      { echo "fuzz_$target: a kept regression input fails again (see $build/fuzz-findings/$target/replay.log)"; status=1; }
  fi
  (
    findings="$build/fuzz-findings/$target"
    cd "$findings"
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=0 -artifact_prefix="$findings/" "$corpus" >fuzz.log 2>&1
  ) &
  pids+=("$!:$target")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; target=${entry#*:}
  if wait "$pid"; then
    echo "fuzz_$target: no findings in ${seconds}s"
  else
    echo "fuzz_$target: FINDING (see $build/fuzz-findings/$target/fuzz.log)"
    ls "$build/fuzz-findings/$target/" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' |
      sed "s|^|  input: $build/fuzz-findings/$target/|" || true
    status=1
  fi
done
exit $status
