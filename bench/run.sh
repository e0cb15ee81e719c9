#!/usr/bin/env bash
# Prints one table of figures, each measured side by side with SQLite in the
# same run: the store's build, ordered walk and point reads, the programs end
# to end, and the cost per record and peak memory as the database grows.
#
#   bench/run.sh BUILD_DIR
# BENCH_SIZES        record counts for the store figures (default 10000,100000,1000000)
# BENCH_PROGRAM_RECORDS  records for the program figures (default 100000)
# BENCH_GROWTH       record counts for the growth figures (default 10000,100000,1000000)
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
sizes=${BENCH_SIZES:-10000,100000,1000000}
program_records=${BENCH_PROGRAM_RECORDS:-100000}
growth=${BENCH_GROWTH:-10000,100000,1000000}
work=$(mktemp -d /tmp/bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "cores: $(nproc)   $(date -u +%Y-%m-%d)"
printf '%-34s %14s %14s %7s\n' "figure" "this suite" "sqlite" "ratio"
printf '%-34s %14s %14s %7s\n' "------" "----------" "------" "-----"

# --- The store against SQLite (Google Benchmark, CSV rows).
BENCH_SIZES=$sizes "$build/bench/store_bench" --benchmark_format=csv 2>/dev/null >"$work/store.csv"
awk -F, '
  /^"?(build|walk|point)\// {
    gsub(/"/, "", $1); split($1, p, "/"); kind = p[1]; who = p[2]; n = p[3]; pool = p[4]
    t = $3; unit = $5
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3
    if (who == "store") { store[kind, n, pool] = t; pools[kind, n] = pools[kind, n] " " pool; order[++k] = kind SUBSEP n }
    else sqlite[kind, n] = t
  }
  END {
    for (i = 1; i <= k; i++) {
      if (seen[order[i]]++) continue
      split(order[i], kn, SUBSEP); kind = kn[1]; n = kn[2]
      np = split(pools[kind, n], ps, " ")
      for (j = 1; j <= np; j++) {
        s = store[kind, n, ps[j]]; q = sqlite[kind, n]
        label = sprintf("%s %d (pool %d)", kind, n, ps[j])
        printf "%-34s %11.1f ms %11.1f ms %7.2f\n", label, s, q, (q > 0 ? s / q : 0)
      }
    }
  }' "$work/store.csv"

# --- The programs end to end against the sqlite3 command writing the same
# fields in the same order with -csv. Best of three runs each.
best_of_three() {  # command... ; prints "seconds peak_kb"
  local best="" mem=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 </dev/null || true
    read -r t m <"$work/time"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
    mem=$m
  done
  echo "$best $mem"
}

mkdir -p "$work/board"
(cd "$work/board" && "$build/sampledb" --records "$program_records" --seed 5 --only dload >/dev/null &&
  "$build/sampledb" --records "$program_records" --seed 5 --only email >/dev/null &&
  "$build/bench/bench_export_sqlite" dload dload.sqlite &&
  "$build/bench/bench_export_sqlite" email email.sqlite)
cd "$work/board"
read -r ours _ < <(best_of_three "$build/dloaddump")
read -r theirs _ < <(best_of_three sqlite3 -csv dload.sqlite \
  "SELECT printf('%02d',lib), printf('%02d',cat), name, size, uploaded, dls, last_dl, uploader, extra, description FROM dload ORDER BY name")
printf '%-34s %12.2f s %12.2f s %7.2f\n' "dloaddump $program_records" "$ours" "$theirs" \
  "$(awk -v a="$ours" -v b="$theirs" 'BEGIN{print (b>0?a/b:0)}')"
read -r ours _ < <(best_of_three sh -c "echo | '$build/maildump'")
read -r theirs _ < <(best_of_three sqlite3 -csv email.sqlite \
  "SELECT state, recipient, sender, subject, sent, body FROM email ORDER BY recipient")
printf '%-34s %12.2f s %12.2f s %7.2f\n' "maildump (all mail) $program_records" "$ours" "$theirs" \
  "$(awk -v a="$ours" -v b="$theirs" 'BEGIN{print (b>0?a/b:0)}')"
cd - >/dev/null

# --- Growth: time per record and peak memory of dloaddump as the database grows.
echo
printf '%-34s %14s %14s\n' "growth (dloaddump)" "us per record" "peak memory"
for n in ${growth//,/ }; do
  rm -rf "$work/grow" && mkdir -p "$work/grow"
  (cd "$work/grow" && "$build/sampledb" --records "$n" --seed 9 --only dload >/dev/null)
  read -r t m < <(cd "$work/grow" && best_of_three "$build/dloaddump")
  printf '%-34s %14.2f %11d KB\n' "$n records" "$(awk -v t="$t" -v n="$n" 'BEGIN{print t*1e6/n}')" "$m"
done
