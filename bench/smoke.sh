#!/usr/bin/env bash
# A small benchmark run that proves the benchmark programs work: the whole
# table at a few thousand records. Fails when a program fails, a figure is
# missing, or a program's output and the sqlite3 command's differ.
#
#   bench/smoke.sh BUILD_DIR     (a build with -DSUITE_BENCH=ON)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: bench/smoke.sh BUILD_DIR}
table=$(mktemp /tmp/bench-smoke.XXXXXX)
trap 'rm -f "$table"' EXIT

BENCH_SIZES=2000 BENCH_PROGRAM_RECORDS=2000 BENCH_GROWTH=1000,3000 BENCH_RUNS=1 \
  BENCH_MIN_TIME=0.01 "$here/run.sh" "$build" >"$table"
status=$?
cat "$table"
[ "$status" -eq 0 ] || { echo "bench smoke: run.sh failed (status $status)" >&2; exit 1; }

# Every figure of the table, with a number on both sides where SQLite has one.
number='[0-9]+(\.[0-9]+)?'
expect() {  # pattern of the whole row
  grep -Eq "^$1" "$table" || { echo "bench smoke: no figure matching: $1" >&2; missing=1; }
}
missing=0
for kind in build walk point; do
  for pool in 20 40 4096; do
    expect "$kind 2000 \(pool $pool\) +$number ms +$number ms +$number "
  done
done
expect "dloaddump 2000 records +$number s +$number s +$number "
expect "maildump \(all mail\) 2000 records +$number s +$number s +$number "
for n in 1000 3000; do
  expect "dloaddump $n records +$number us/rec +$number us/rec +$number +index height [0-9]+"
  expect "maildump $n records +$number us/rec +$number us/rec +$number +index height [0-9]+"
  expect "acctinfo $n records +$number us/rec "
done
[ "$(grep -Ec "^  peak memory +[0-9]+ KB" "$table")" -eq 8 ] ||
  { echo "bench smoke: a peak memory figure is missing" >&2; missing=1; }
[ "$missing" -eq 0 ] || exit 1
echo "bench smoke: every figure present"
