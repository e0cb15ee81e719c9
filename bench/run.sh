#!/usr/bin/env bash
# Prints one table of figures, each measured side by side with SQLite in the
# same run: the store's build, ordered walk and point reads, the programs end
# to end, and the cost per record and peak memory as the database grows.
#
#   bench/run.sh BUILD_DIR
# BENCH_SIZES            record counts for the store figures (default 10000,100000,1000000)
# BENCH_PROGRAM_RECORDS  records for the program figures (default 100000)
# BENCH_GROWTH           record counts for the growth figures (default 10000,100000,1000000)
# BENCH_MAIL_GROWTH      the same for maildump (default 10000,100000,500000: a data file of
#                        4 KB records holds at most 508641, its positions being 32-bit)
# BENCH_RUNS             runs of each program figure, the fastest counts (default 3)
# BENCH_MIN_TIME         seconds Google Benchmark spends on each store figure (its default 0.5)
# BENCH_KEEP             a folder to keep the sample databases and outputs in
#
# Before a program is timed, its output is compared with what the sqlite3
# command writes from the SQLite copy of the same database: the record lines
# of dload.dmp, and maildump's whole output. The exit status is 1 when a
# figure is missing, a program failed or the outputs differ.
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd) || exit 1
sizes=${BENCH_SIZES:-10000,100000,1000000}
program_records=${BENCH_PROGRAM_RECORDS:-100000}
growth=${BENCH_GROWTH:-10000,100000,1000000}
mail_growth=${BENCH_MAIL_GROWTH:-${BENCH_GROWTH:-10000,100000,500000}}
runs=${BENCH_RUNS:-3}
if [ -n "${BENCH_KEEP:-}" ]; then
  mkdir -p "$BENCH_KEEP" && work=$(cd "$BENCH_KEEP" && pwd) || exit 1
else
  work=$(mktemp -d /tmp/bench.XXXXXX) || exit 1
  trap 'rm -rf "$work"' EXIT
fi

# Failures are kept in a file, since many are found in subshells.
: >"$work/failures"
fail() {
  echo "FAILED: $*" >&2
  echo "$*" >>"$work/failures"
}

# The programs land at the top of the build folder; look in bench/ too.
tool() {
  local dir
  for dir in "$build" "$build/bench"; do
    if [ -x "$dir/$1" ]; then
      echo "$dir/$1"
      return 0
    fi
  done
  echo "FAILED: $1 is not built in $build" >&2
  return 1
}
store_bench=$(tool store_bench) || exit 1
export_sqlite=$(tool bench_export_sqlite) || exit 1
quorin=$(tool quorin) || exit 1
dloaddump=$(tool dloaddump) || exit 1
maildump=$(tool maildump) || exit 1
acctinfo=$(tool acctinfo) || exit 1
command -v sqlite3 >/dev/null || { echo "FAILED: the sqlite3 command is missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "FAILED: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

row() {  # figure, suite, sqlite, ratio, note
  printf '%-40s %14s %14s %7s  %s\n' "$1" "$2" "$3" "$4" "${5:-}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "cores: $(nproc)   load: $(cut -d' ' -f1-3 /proc/loadavg)   $(date -u '+%Y-%m-%d %H:%M UTC')"
row "figure" "this suite" "sqlite" "ratio" "note"
row "------" "----------" "------" "-----" "----"

# --- The store against SQLite (Google Benchmark, CSV rows).
min_time=()
[ -n "${BENCH_MIN_TIME:-}" ] && min_time=(--benchmark_min_time="$BENCH_MIN_TIME")
if ! BENCH_SIZES=$sizes "$store_bench" --benchmark_format=csv "${min_time[@]}" 2>"$work/store.err" \
  >"$work/store.csv"; then
  fail "store_bench: $(tail -n 3 "$work/store.err")"
fi
if grep -q 'true,' "$work/store.csv"; then
  fail "store_bench reported an error: $(grep 'true,' "$work/store.csv" | head -n 3)"
fi
awk -F, -v sizes="$sizes" '
  /^"(build|walk|point)\// {
    name = $1; gsub(/"/, "", name); split(name, p, "/"); kind = p[1]; who = p[2]; n = p[3]
    t = $3; unit = $5
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3
    if (who == "store") { pool = p[4]; store[kind, n, pool] = t; if (!((kind, n, pool) in have)) { have[kind, n, pool] = 1; pools[kind, n] = pools[kind, n] " " pool } }
    else sqlite[kind, n] = t
  }
  END {
    split("build walk point", kinds, " ")
    ns = split(sizes, size, ",")
    what["build"] = "inserts in random key order"; what["walk"] = "every record in key order"
    what["point"] = "10000 reads of random keys"
    missing = 0
    for (i = 1; i <= ns; i++) for (k = 1; k <= 3; k++) {
      kind = kinds[k]; n = size[i] + 0
      np = split(pools[kind, n], ps, " ")
      if (np == 0 || !((kind, n) in sqlite)) { missing = 1; printf "MISSING %s %d\n", kind, n; continue }
      for (j = 1; j <= np; j++) {
        s = store[kind, n, ps[j]]; q = sqlite[kind, n]
        printf "%-40s %11.1f ms %11.1f ms %7.2f  %s\n", sprintf("%s %d (pool %d)", kind, n, ps[j]), s, q,
               (q > 0 ? s / q : 0), what[kind]
      }
    }
    exit missing
  }' "$work/store.csv" || fail "store figures are missing"

# Runs a command BENCH_RUNS times with standard input from IN and standard
# output to OUT; prints "seconds peak_kb" of the fastest run (peak memory is
# the largest of the runs). Fails when the command fails.
measure() {  # in, out, command...
  local in=$1 out=$2 best="" peak=0 start end t m i
  shift 2
  for ((i = 0; i < runs; ++i)); do
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f %M -o "$work/time" "$@" <"$in" >"$out" 2>"$work/measure.err"; then
      fail "$* (exit status $?): $(tail -n 2 "$work/measure.err")"
      echo "- -"
      return 1
    fi
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    m=$(tail -n 1 "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}
printf '\n' >"$work/enter"  # Enter: all mail
# acctinfo: export file, comma, fields 1 13 10 12 14, no reset.
printf 'export.txt\nC\n1\n13\n10\n12\n14\n0\nn\n' >"$work/answers"

# The SQLite copy of a database and the queries that write the programs'
# fields in the programs' order.
dload_csv="SELECT printf('%02d',lib), printf('%02d',cat), name, size, uploaded, dls, last_dl, uploader, extra, description FROM dload ORDER BY name"
email_csv="SELECT state, recipient, sender, subject, sent, body FROM email ORDER BY recipient"
# Exact forms for the comparison: the first line of each record in dload.dmp,
# and maildump's output after its question.
dload_lines="SELECT printf('%02d,%02d,%s,%d,%s,%d,%s,%s', lib, cat, name, size, uploaded, dls, last_dl, uploader) || CASE WHEN extra <> '' THEN ',' || extra ELSE '' END FROM dload ORDER BY name"
email_text="SELECT char(10,10) || state || ' To: ' || recipient || char(10) || 'From: ' || sender || char(10) || 'Subject: ' || subject || char(10) || 'Time: ' || sent || char(10) || replace(body, char(13), char(10)) || CASE WHEN body <> '' AND substr(body, -1) <> char(13) THEN char(10) ELSE '' END FROM email ORDER BY recipient"

# Makes DIR with the sample database KIND of N records and its SQLite copy.
make_board() {  # dir, kind, records, seed
  rm -rf "$1" && mkdir -p "$1" || return 1
  "$quorin" -C "$1" sample --records "$3" --seed "$4" --only "$2" >/dev/null || { fail "quorin sample $2 $3"; return 1; }
  if [ "$2" != account ]; then
    (cd "$1" && "$export_sqlite" "$2" "$2.sqlite") || { fail "bench_export_sqlite $2 $3"; return 1; }
  fi
}

# Checks that the program's output and the SQLite copy agree (run after the
# program has run in DIR once, its standard output in DIR/out).
compare_outputs() {  # dir, kind
  local dir=$1
  case $2 in
    dload)
      tr -d '\r' <"$dir/dload.dmp" |
        awk 'BEGIN { s = 1 } s { if ($0 ~ /^[0-9][0-9],[0-9][0-9],/) print; s = 0 } /^====================$/ { s = 1 }' \
          >"$dir/dmp.lines"
      sqlite3 -list "$dir/dload.sqlite" "$dload_lines" >"$dir/sqlite.lines"
      cmp -s "$dir/dmp.lines" "$dir/sqlite.lines" ||
        fail "dload.dmp and the SQLite copy differ in $dir ($(wc -l <"$dir/dmp.lines") and $(wc -l <"$dir/sqlite.lines") record lines)"
      ;;
    email)
      {
        printf '\n\n\nEmail Dump Utility\n\nWhich user'\''s mail to read [ENTER for all mail] ? '
        sqlite3 -list -separator '' -newline '' "$dir/email.sqlite" "$email_text"
      } >"$dir/sqlite.text"
      cmp -s "$dir/out" "$dir/sqlite.text" || fail "maildump's output and the SQLite copy differ in $dir"
      ;;
  esac
}

# Times one program on DIR against the sqlite3 command; prints
# "suite_s suite_kb sqlite_s sqlite_kb".
time_pair() {  # dir, kind
  local dir=$1 ours theirs
  case $2 in
    dload)
      ours=$(cd "$dir" && measure /dev/null "$dir/out" "$dloaddump")
      theirs=$(cd "$dir" && measure /dev/null "$dir/sqlite.out" sqlite3 -csv dload.sqlite "$dload_csv")
      ;;
    email)
      ours=$(cd "$dir" && measure "$work/enter" "$dir/out" "$maildump")
      theirs=$(cd "$dir" && measure /dev/null "$dir/sqlite.out" sqlite3 -csv email.sqlite "$email_csv")
      ;;
    account)
      ours=$(cd "$dir" && measure "$work/answers" "$dir/out" "$acctinfo")
      theirs="- -"
      ;;
  esac
  echo "$ours $theirs"
}

# --- The programs end to end against the sqlite3 command writing the same
# fields in the same order with -csv.
program_row() {  # label, kind, dir
  local s_t s_m q_t q_m
  read -r s_t s_m q_t q_m < <(time_pair "$3" "$2")
  compare_outputs "$3" "$2"
  row "$1" "$s_t s" "$q_t s" "$(ratio "$s_t" "$q_t")" "fastest of $runs"
  row "  peak memory" "$s_m KB" "$q_m KB" "$(ratio "$s_m" "$q_m")"
}
make_board "$work/dload" dload "$program_records" 5 &&
  program_row "dloaddump $program_records records" dload "$work/dload"
make_board "$work/email" email "$program_records" 5 &&
  program_row "maildump (all mail) $program_records records" email "$work/email"

# --- Growth: time per record and peak memory of each program as the
# database grows, with the tree's height beside them.
height() { od -A n -t u2 -j 22 -N 2 "$1" | tr -d ' '; }
growth_rows() {  # program, kind, seed, sizes
  local n s_t s_m q_t q_m dir=$work/grow
  for n in ${4//,/ }; do
    make_board "$dir" "$2" "$n" "$3" || continue
    read -r s_t s_m q_t q_m < <(time_pair "$dir" "$2")
    compare_outputs "$dir" "$2"
    local s_us q_us
    s_us=$(awk -v t="$s_t" -v n="$n" 'BEGIN { if (t == "-") print "-"; else printf "%.2f", t * 1e6 / n }')
    q_us=$(awk -v t="$q_t" -v n="$n" 'BEGIN { if (t == "-") print "-"; else printf "%.2f", t * 1e6 / n }')
    row "$1 $n records" "$s_us us/rec" "$q_us us/rec" "$(ratio "$s_us" "$q_us")" "index height $(height "$dir/$2.idx")"
    row "  peak memory" "$s_m KB" "$q_m KB" "$(ratio "$s_m" "$q_m")"
    echo "$1 $n $s_us $s_m $(height "$dir/$2.idx")" >>"$work/growth.txt"
  done
  rm -rf "$dir"
}
: >"$work/growth.txt"
growth_rows dloaddump dload 9 "$growth"
growth_rows maildump email 9 "$mail_growth"
growth_rows acctinfo account 9 "$growth"

# --- Targets: ratios at 1.0 or below; time per record growing no faster
# than the height; peak memory independent of the size.
echo
awk '
  { p = $1; n = $2; us = $3; kb = $4; h = $5
    if (!(p in first)) { first[p] = n; fus[p] = us; fkb[p] = kb; fh[p] = h; order[++k] = p }
    last[p] = n; lus[p] = us; lkb[p] = kb; lh[p] = h }
  END {
    for (i = 1; i <= k; i++) {
      p = order[i]
      if (first[p] == last[p]) continue
      tg = (fus[p] > 0 ? lus[p] / fus[p] : 0); hg = (fh[p] > 0 ? lh[p] / fh[p] : 0)
      printf "%s %d -> %d records: time per record x%.2f, height x%.2f (%s); peak memory %d -> %d KB (%s)\n",
             p, first[p], last[p], tg, hg, (tg <= hg * 1.1 ? "met" : "NOT met"), fkb[p], lkb[p],
             (lkb[p] <= fkb[p] * 1.1 + 512 ? "met" : "NOT met")
    }
  }' "$work/growth.txt"

failures=$(wc -l <"$work/failures")
if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s):" >&2
  sed 's/^/  /' "$work/failures" >&2
  exit 1
fi
