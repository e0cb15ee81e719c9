#!/usr/bin/env bash
# A small benchmark run that proves the benchmark programs work: the whole
# table at a few thousand records. Fails when a program fails, a figure is
# missing, a program's output and the rendering of SQLite's copy differ, or
# a program's peak memory passes its bound (8 MB for the DOS programs, 16 MB
# for quorin's: export, and import, compact, check and report), on any of
# the three layouts.
#
#   bench/smoke.sh BUILD_DIR     (a build with -DSUITE_BENCH=ON)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: bench/smoke.sh BUILD_DIR}
table=$(mktemp /tmp/bench-smoke.XXXXXX)
trap 'rm -f "$table"' EXIT

BENCH_SIZES=2000 BENCH_PROGRAM_SIZES=1000,3000 BENCH_MAIL_SIZES=1000,3000 BENCH_RUNS=1 \
  BENCH_REPETITIONS=2 BENCH_MIN_TIME=0.01 "$here/run.sh" "$build" >"$table"
status=$?
cat "$table"
[ "$status" -eq 0 ] || { echo "bench smoke: run.sh failed (status $status)" >&2; exit 1; }

# Every figure of the table, with a number on both sides where SQLite has one.
number='[0-9]+(\.[0-9]+)?'
time="$number m?s ±[0-9]+%"
expect() {  # pattern of the whole row
  grep -Eq "^$1" "$table" || { echo "bench smoke: no figure matching: $1" >&2; missing=1; }
}
missing=0
for kind in build walk point; do
  for pool in 20 40 4096; do
    expect "$kind 2000 \(pool $pool\) +$time +$time +$number "
  done
done
for program in "dloaddump" "maildump \(all mail\)" "acctinfo \(all fields\)" \
               "quorin export dload \(CSV\)" "quorin export email \(CSV\)"; do
  for n in 1000 3000; do
    expect "$program $n records +$time +$time +$number "
  done
  expect "  $program 1000 -> 3000 records: time per record x$number, height x$number"
  expect "  $program: peak memory at most [0-9]+ KB \(met for (8|16) MB\)"
done
for line in "this suite's data file in key order +$time +$number" \
            "this suite's data file in random order +$time +$number" \
            "SQLite's copy in data-file order +$time +$number" \
            "elapsed, less fsync +$time +$time +$number" \
            "in fsync \(elapsed\) +$number s +$number s" \
            "peak memory +[0-9]+ KB +[0-9]+ KB +$number" \
            "time per record +$number us +$number us"; do
  [ "$(grep -Ec "^  $line" "$table")" -eq 10 ] ||
    { echo "bench smoke: not ten rows matching: $line" >&2; missing=1; }
done
expect "  quorin repair dload: peak memory at most [0-9]+ KB \(met for 16 MB\)"
for kind in dload email; do
  for n in 1000 3000; do
    expect "quorin export $kind \(JSON Lines\) $n records +$time +$time +$number "
  done
done
[ "$(grep -Ec "^  JSON Lines, data file in random order +$time +$number" "$table")" -eq 4 ] ||
  { echo "bench smoke: a JSON Lines export in random order is missing" >&2; missing=1; }
for figure in "quorin import dload \(JSON Lines\)" "quorin import dload \(CSV\)" \
              "quorin compact dload" "quorin check dload" "quorin report"; do
  for n in 1000 3000; do
    expect "$figure $n records +$time +$time +$number "
  done
  expect "  $figure: peak memory at most [0-9]+ KB \(met for 16 MB\)"
done
for line in "elapsed of each, less fsync +$time +$time +$number" \
            "peak memory of each +[0-9]+ KB +[0-9]+ KB +$number"; do
  [ "$(grep -Ec "^  $line" "$table")" -eq 10 ] ||
    { echo "bench smoke: not ten rows of the subcommands matching: $line" >&2; missing=1; }
done
expect "  point reads 2000, pool 4096: ratio $number"
[ "$(grep -Ec "^  both in key order +$time +$time +$number" "$table")" -eq 3 ] ||
  { echo "bench smoke: a walk in key order is missing" >&2; missing=1; }
[ "$missing" -eq 0 ] || exit 1
echo "bench smoke: every figure present"
