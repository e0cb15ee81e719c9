#!/usr/bin/env bash
# Prints one table of figures, each measured side by side with SQLite in the
# same run: the store's build, ordered walk and point reads, and the
# programs end to end with their cost per record and peak memory as the
# database grows; then the verdict on each target.
#
#   bench/run.sh BUILD_DIR
# BENCH_SIZES          record counts for the store figures (default 10000,100000,1000000)
# BENCH_PROGRAM_SIZES  record counts for dloaddump and acctinfo (default 100000,1000000)
# BENCH_PASSES_SIZES   record counts for quorin import, compact, check and report
#                      (default BENCH_PROGRAM_SIZES; see passes.sh)
# BENCH_MAIL_SIZES     the same for maildump (default 100000,500000: a data file of 4 KB
#                      records holds at most 508641, its positions being 32-bit)
# BENCH_RUNS           runs of each program figure, the two sides taking turns (default 5)
# BENCH_REPETITIONS    repetitions of each store figure, run interleaved (default 5)
# BENCH_MIN_TIME       seconds Google Benchmark spends on each store repetition (its default 0.5)
# BENCH_KEEP           a folder to keep the sample databases and outputs in
#
# Every figure is the median of its runs with the spread (half the range, in
# per cent of the median). Program figures are processor time (user and
# system) less the processor time spent in fsync; the time in fsync is given
# on a row of its own, so that neither side is charged for the other's
# durability (the sqlite3 command only reads; the programs replace their
# output files durably). Before anything is timed, each program's whole
# output is compared with an independent rendering (bench/render.py) of
# SQLite's copy of the same records. The exit status is 1 when a figure is
# missing, a program failed, an output differs or a peak memory bound is
# passed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-bench}" && pwd) || exit 1
sizes=${BENCH_SIZES:-10000,100000,1000000}
program_sizes=${BENCH_PROGRAM_SIZES:-100000,1000000}
mail_sizes=${BENCH_MAIL_SIZES:-100000,500000}
runs=${BENCH_RUNS:-5}
repetitions=${BENCH_REPETITIONS:-5}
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
    if [ -e "$dir/$1" ]; then
      echo "$dir/$1"
      return 0
    fi
  done
  echo "FAILED: $1 is not built in $build" >&2
  return 1
}
store_bench=$(tool store_bench) || exit 1
export_sqlite=$(tool bench_export_sqlite) || exit 1
key_order=$(tool bench_key_order) || exit 1
measure=$(tool bench_measure) || exit 1
sync_timer=$(tool libbench_sync_timer.so) || exit 1
dloaddump=$(tool dloaddump) || exit 1
maildump=$(tool maildump) || exit 1
acctinfo=$(tool acctinfo) || exit 1
quorin=$(tool quorin) || exit 1
command -v sqlite3 >/dev/null || { echo "FAILED: the sqlite3 command is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "FAILED: python3 is missing" >&2; exit 1; }
render=("python3" "$here/render.py")
"${render[@]}" self-test >/dev/null || { echo "FAILED: render.py's word wrap" >&2; exit 1; }

row() {  # figure, suite, sqlite, ratio, note
  printf '%-40s %14s %14s %7s  %s\n' "$1" "$2" "$3" "$4" "${5:-}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "cores: $(nproc)   load: $(cut -d' ' -f1-3 /proc/loadavg)   $(date -u '+%Y-%m-%d %H:%M UTC')"
row "figure" "this suite" "sqlite" "ratio" "note"
row "------" "----------" "------" "-----" "----"
: >"$work/targets"

# --- The store against SQLite (Google Benchmark, repetitions interleaved).
min_time=()
[ -n "${BENCH_MIN_TIME:-}" ] && min_time=(--benchmark_min_time="$BENCH_MIN_TIME")
if ! (cd "$work" && BENCH_SIZES=$sizes "$store_bench" --benchmark_format=json \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  "${min_time[@]}" 2>"$work/store.err" >"$work/store.json"); then
  fail "store_bench: $(tail -n 3 "$work/store.err")"
fi
python3 "$here/store_table.py" "$work/store.json" "$sizes" "$work/store.targets" ||
  fail "store figures are missing or failed"
[ -f "$work/store.targets" ] && cat "$work/store.targets" >>"$work/targets"

# --- The programs end to end against the sqlite3 command writing the same
# fields in the same order with -csv, from SQLite's copy in key order (its
# table scanned in turn) and in the data file's order. The suite's own
# files are timed as the sample maker lays them out (not in key order) and
# as a compaction or an import leaves them (in key order).
dload_csv="SELECT printf('%02d',lib), printf('%02d',cat), name, size, uploaded, dls, last_dl, uploader, extra, description FROM dload ORDER BY name"
email_csv="SELECT state, recipient, sender, subject, sent, body FROM email ORDER BY recipient"
# quorin export's CSV: every field of the layout, after the record's
# position and stored length, and the raw column (empty for these records).
declare -A export_csv=(
  [dload]="SELECT pos AS position, length AS record_length, lib AS library, cat AS category, name AS file_name, size AS file_size, uploader, uploaded_iso AS upload_date, last_dl_iso AS last_download_date, dls AS downloads, extra, description, '' AS raw FROM dload ORDER BY name"
  [email]="SELECT pos AS position, length AS record_length, recipient, sender, subject, sent_iso AS date_sent, sent_hm AS time_sent, new_mail, body, '' AS raw FROM email ORDER BY recipient"
)
account_csv="SELECT user_name, real_name, street_address, city || ', ' || state || ', ' || zip_code, city, state, zip_code, phone_number, password, last_logon, created, logons_this_month, total_logons, time_this_month, total_time, access_level, tlcf, work_phone, expires, computer_type, downloads, birthday, account_number, comment FROM account WHERE total_logons <> 0 ORDER BY user_name"
printf '\n' >"$work/enter"  # Enter: all mail
# acctinfo: export file, comma, every field, no reset.
{ printf 'export.txt\nC\n'; seq 1 24; printf '0\nn\n'; } >"$work/answers"

# Makes DIR with the sample database KIND of N records (the even spread,
# which the figures so far were measured on), the same records
# in key order in DIR/keyed and in a random order in DIR/random, and
# SQLite's two copies.
make_board() {  # dir, kind, records, seed
  rm -rf "$1" && mkdir -p "$1/keyed" "$1/random" || return 1
  "$quorin" -C "$1" sample --records "$3" --seed "$4" --only "$2" --uniform >/dev/null ||
    { fail "quorin sample $2 $3"; return 1; }
  (cd "$1" && "$key_order" "$2" keyed && "$key_order" "$2" random "$4") ||
    { fail "bench_key_order $2 $3"; return 1; }
  (cd "$1" && "$export_sqlite" "$2" key.sqlite key && "$export_sqlite" "$2" data.sqlite data) ||
    { fail "bench_export_sqlite $2 $3"; return 1; }
}

# Runs program KIND once in DIR (standard output to DIR/out) and compares
# everything it wrote with the rendering of SQLite's copy.
check_outputs() {  # dir, kind, expected dir
  local dir=$1 kind=$2 expected=$3
  case $kind in
    dload)
      "$measure" -C "$dir" -o "$dir/out" -- "$dloaddump" >/dev/null || { fail "dloaddump in $dir"; return 1; }
      cmp -s "$dir/out" "$expected/screen" || fail "dloaddump's standard output and the rendering differ in $dir"
      cmp -s "$dir/dload.dmp" "$expected/dump" || fail "dload.dmp and the rendering differ in $dir"
      ;;
    email)
      "$measure" -C "$dir" -i "$work/enter" -o "$dir/out" -- "$maildump" >/dev/null ||
        { fail "maildump in $dir"; return 1; }
      cmp -s "$dir/out" "$expected/screen" || fail "maildump's output and the rendering differ in $dir"
      ;;
    account)
      "$measure" -C "$dir" -i "$work/answers" -o "$dir/out" -- "$acctinfo" >/dev/null ||
        { fail "acctinfo in $dir"; return 1; }
      cmp -s "$dir/export.txt" "$expected/export" || fail "acctinfo's export and the rendering differ in $dir"
      ;;
  esac
}

# quorin export's CSV in DIR and in DIR/keyed, read back and compared with
# SQLite's copy (and with each other, the record positions aside).
check_export() {  # dir, kind
  local dir=$1 kind=$2 where
  for where in "$dir" "$dir/keyed" "$dir/random"; do
    "$quorin" -C "$where" export "$kind" --format csv --output export.csv ||
      { fail "quorin export $kind in $where"; return 1; }
  done
  "${render[@]}" check-export "$kind" "$dir/key.sqlite" "$dir/export.csv" ||
    fail "quorin export's CSV and SQLite's copy differ in $dir"
  "${render[@]}" same-export "$dir/export.csv" "$dir/keyed/export.csv" ||
    fail "quorin export's CSV differs between the two layouts in $dir"
  "${render[@]}" same-export "$dir/export.csv" "$dir/random/export.csv" ||
    fail "quorin export's CSV differs between the sample's layout and a random one in $dir"
}

render_expected() {  # dir, kind -> dir/expected
  local dir=$1
  mkdir -p "$dir/expected"
  case $2 in
    dload) "${render[@]}" dload "$dir/key.sqlite" "$dir/expected/screen" "$dir/expected/dump" ;;
    email) "${render[@]}" email "$dir/key.sqlite" "$dir/expected/screen" ;;
    account) "${render[@]}" account "$dir/key.sqlite" "$dir/expected/export" ;;
  esac || fail "render.py $2 in $dir"
}

# One timed run of VARIANT of the figure WHAT (the program, or quorin
# export); appends "variant wall cpu kb sync_wall sync_cpu" to FILE.
run_variant() {  # file, dir, kind, what, variant
  local file=$1 dir=$2 kind=$3 what=$4 variant=$5 line input=/dev/null query command where
  if [ "$what" = export ]; then
    command=("$quorin" export "$kind" --format csv --output export.csv)
    query=${export_csv[$kind]}
  else
    case $kind in
      dload) command=("$dloaddump") query=$dload_csv ;;
      email) command=("$maildump") query=$email_csv input=$work/enter ;;
      account) command=("$acctinfo") query=$account_csv input=$work/answers ;;
    esac
  fi
  case $variant in
    ours | keyed | random)
      where=$dir
      [ "$variant" = ours ] || where=$dir/$variant
      line=$("$measure" -p "$sync_timer" -C "$where" -i "$input" -o "$where/out" -- "${command[@]}") ;;
    sqlite_key) line=$("$measure" -p "$sync_timer" -C "$dir" -o "$dir/sqlite.out" -- sqlite3 -csv -header key.sqlite "$query") ;;
    sqlite_data) line=$("$measure" -p "$sync_timer" -C "$dir" -o "$dir/sqlite.out" -- sqlite3 -csv -header data.sqlite "$query") ;;
  esac || { fail "$variant $what $kind in $dir"; return 1; }
  echo "$variant $line" >>"$file"
}

# Median and spread of one column of one variant: "median spread_percent max".
stats() {  # file, variant, column (2 wall, 3 cpu, 4 kb, 5 sync wall, 6 sync cpu, 7 cpu less sync, 8 wall less sync)
  awk -v v="$2" -v c="$3" '
    $1 == v { x = (c == 7) ? $3 - $6 : (c == 8 ? $2 - $5 : $c); vals[n++] = x }
    END {
      if (n == 0) { print "- - -"; exit }
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (vals[j] < vals[i]) { t = vals[i]; vals[i] = vals[j]; vals[j] = t }
      m = (n % 2) ? vals[int(n / 2)] : (vals[n / 2 - 1] + vals[n / 2]) / 2
      printf "%.4f %d %s\n", m, (m > 0 ? (vals[n - 1] - vals[0]) / 2 / m * 100 + 0.5 : 0), vals[n - 1]
    }' "$1"
}
seconds() { printf '%.3f s ±%d%%' "$1" "$2"; }
verdict() { awk -v r="$1" 'BEGIN { print (r != "-" && r <= 0.5 ? "met" : "NOT met") }'; }

height() { od -A n -t u2 -j 22 -N 2 "$1" | tr -d ' '; }

# The rows of one figure of N records in DIR: BENCH_RUNS rounds in which
# every variant runs once, then the medians.
figure_rows() {  # label, kind, dir, what, records
  local label=$1 kind=$2 dir=$3 what=$4 n=$5 round variant file=$3/times.$4
  : >"$file"
  for ((round = 0; round < runs; ++round)); do
    for variant in ours keyed random sqlite_key sqlite_data; do
      run_variant "$file" "$dir" "$kind" "$what" "$variant"
    done
  done
  local o os k ks r rs q qs d ds ow ows qw qws o_sync oc_sync q_sync mem kmem rmem qmem
  read -r o os _ < <(stats "$file" ours 7)
  read -r k ks _ < <(stats "$file" keyed 7)
  read -r r rs _ < <(stats "$file" random 7)
  read -r q qs _ < <(stats "$file" sqlite_key 7)
  read -r d ds _ < <(stats "$file" sqlite_data 7)
  read -r ow ows _ < <(stats "$file" ours 8)
  read -r qw qws _ < <(stats "$file" sqlite_key 8)
  read -r o_sync _ _ < <(stats "$file" ours 5)
  read -r oc_sync _ _ < <(stats "$file" ours 6)
  read -r q_sync _ _ < <(stats "$file" sqlite_key 5)
  read -r _ _ mem < <(stats "$file" ours 4)
  read -r _ _ kmem < <(stats "$file" keyed 4)
  read -r _ _ rmem < <(stats "$file" random 4)
  read -r _ _ qmem < <(stats "$file" sqlite_key 4)
  row "$label $n records" "$(seconds "$o" "$os")" "$(seconds "$q" "$qs")" "$(ratio "$o" "$q")" \
    "processor time less fsync, median of $runs; SQLite's copy in key order"
  row "  this suite's data file in key order" "$(seconds "$k" "$ks")" "" "$(ratio "$k" "$q")" \
    "as a compaction or an import leaves it"
  row "  this suite's data file in random order" "$(seconds "$r" "$rs")" "" "$(ratio "$r" "$q")" \
    "records shuffled, as no order of their keys"
  row "  SQLite's copy in data-file order" "" "$(seconds "$d" "$ds")" "$(ratio "$o" "$d")" \
    "ratio of the sample's layout to it"
  row "  elapsed, less fsync" "$(seconds "$ow" "$ows")" "$(seconds "$qw" "$qws")" "$(ratio "$ow" "$qw")"
  row "  in fsync (elapsed)" "$(printf '%.3f s' "$o_sync")" "$(printf '%.3f s' "$q_sync")" "" \
    "$(printf 'of which %.3f s processor time' "$oc_sync")"
  row "  peak memory" "$mem KB" "$qmem KB" "$(ratio "$mem" "$qmem")" \
    "in key order: $kmem KB, in random order: $rmem KB"
  [ "$rmem" -gt "$kmem" ] && kmem=$rmem
  local us qus
  us=$(awk -v t="$o" -v n="$n" 'BEGIN { printf "%.2f", t * 1e6 / n }')
  qus=$(awk -v t="$q" -v n="$n" 'BEGIN { printf "%.2f", t * 1e6 / n }')
  row "  time per record" "$us us" "$qus us" "" "index height $(height "$dir/$kind.idx")"
  echo "$label $n $us $mem $kmem $(height "$dir/$kind.idx")" >>"$work/growth.txt"
  echo "$label $n, against SQLite's copy in key order: ratio $(ratio "$o" "$q") ($(verdict "$(ratio "$o" "$q")") for 0.5)" >>"$work/targets"
  echo "$label $n, data file in key order: ratio $(ratio "$k" "$q") ($(verdict "$(ratio "$k" "$q")") for 0.5)" >>"$work/targets"
  echo "$label $n, data file in random order: ratio $(ratio "$r" "$q") ($(verdict "$(ratio "$r" "$q")") for 0.5)" >>"$work/targets"
}

# quorin export's JSON Lines of the database in DIR (the sample's layout
# and the random one) against `sqlite3 -json` of the same columns from
# SQLite's copy in key order. Each output is first read back and compared,
# object by object, with the export's CSV of the same layout (itself checked
# against SQLite's copy before).
json_export_rows() {  # kind, dir, records
  local kind=$1 dir=$2 n=$3 where round variant file=$2/times.json line query=${export_csv[$1]}
  for where in "$dir" "$dir/random"; do
    "$quorin" -C "$where" export "$kind" --format json --output export.jsonl ||
      { fail "quorin export $kind --format json in $where"; return 1; }
    python3 - "$where/export.csv" "$where/export.jsonl" <<'PY' ||
import csv, json, sys
csv.field_size_limit(1 << 20)
with open(sys.argv[1], newline="", encoding="utf-8") as a, open(sys.argv[2], encoding="utf-8") as b:
    rows = csv.DictReader(a)
    for number, (row, line) in enumerate(zip(rows, b, strict=True), 1):
        for name, value in json.loads(line).items():
            if isinstance(value, dict):  # raw: name=value items separated by blanks in CSV
                text = " ".join(f"{key}={item}" for key, item in value.items())
            else:
                text = "" if value is None else value if isinstance(value, str) else str(value)
            if text != row[name]:
                sys.exit(f"line {number}: {name}: {value!r} against {row[name]!r}")
PY
      fail "quorin export's JSON Lines and its CSV differ in $where"
  done
  : >"$file"
  for ((round = 0; round < runs; ++round)); do
    for variant in ours random sqlite_key; do
      case $variant in
        ours | random)
          where=$dir
          [ "$variant" = ours ] || where=$dir/random
          line=$("$measure" -p "$sync_timer" -C "$where" -o "$where/out" -- \
            "$quorin" export "$kind" --format json --output export.jsonl) ;;
        sqlite_key) line=$("$measure" -p "$sync_timer" -C "$dir" -o "$dir/sqlite.out" -- sqlite3 -json key.sqlite "$query") ;;
      esac || { fail "$variant export json $kind in $dir"; return 1; }
      echo "$variant $line" >>"$file"
    done
  done
  local o os r rs q qs mem rmem label="quorin export $kind (JSON Lines)"
  read -r o os _ < <(stats "$file" ours 7)
  read -r r rs _ < <(stats "$file" random 7)
  read -r q qs _ < <(stats "$file" sqlite_key 7)
  read -r _ _ mem < <(stats "$file" ours 4)
  read -r _ _ rmem < <(stats "$file" random 4)
  row "$label $n records" "$(seconds "$o" "$os")" "$(seconds "$q" "$qs")" "$(ratio "$o" "$q")" \
    "processor time less fsync, median of $runs; sqlite3 -json from its copy in key order"
  row "  JSON Lines, data file in random order" "$(seconds "$r" "$rs")" "" "$(ratio "$r" "$q")"
  row "  JSON Lines, peak memory" "$mem KB" "" "" "in random order: $rmem KB"
  [ "$rmem" -gt "$mem" ] && mem=$rmem
  local limit=$((16 * 1024))
  if [ "$mem" -gt "$limit" ]; then fail "$label: peak memory $mem KB, over 16 MB"; fi
  echo "$label $n, against SQLite's copy in key order: ratio $(ratio "$o" "$q") ($(verdict "$(ratio "$o" "$q")") for 0.5)" >>"$work/targets"
  echo "$label $n, data file in random order: ratio $(ratio "$r" "$q") ($(verdict "$(ratio "$r" "$q")") for 0.5)" >>"$work/targets"
}

# Every figure of program KIND at each size (and, for dload and email,
# quorin export's CSV of the same database), the outputs checked first.
program_rows() {  # label, kind, sizes, seed
  local label=$1 kind=$2 n dir=$work/$2
  for n in ${3//,/ }; do
    make_board "$dir" "$kind" "$n" "$4" || continue
    render_expected "$dir" "$kind"
    check_outputs "$dir" "$kind" "$dir/expected"
    check_outputs "$dir/keyed" "$kind" "$dir/expected"
    check_outputs "$dir/random" "$kind" "$dir/expected"
    figure_rows "$label" "$kind" "$dir" program "$n"
    if [ -n "${export_csv[$kind]:-}" ]; then
      check_export "$dir" "$kind"
      figure_rows "quorin export $kind (CSV)" "$kind" "$dir" export "$n"
      json_export_rows "$kind" "$dir" "$n"
    fi
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$dir"
  done
}
: >"$work/growth.txt"
program_rows dloaddump dload "$program_sizes" 5
program_rows "maildump (all mail)" email "$mail_sizes" 5
program_rows "acctinfo (all fields)" account "$program_sizes" 5

# --- quorin repair's peak memory, on a sample whose index lost eight
# blocks in the middle (overwritten with zeros): the entries there are
# found again from the data file. Run once per size; its time is given but
# not held against anything.
for n in ${program_sizes//,/ }; do
  dir=$work/repair
  rm -rf "$dir" && mkdir -p "$dir" || continue
  "$quorin" -C "$dir" sample --records "$n" --seed 5 --only dload >/dev/null ||
    { fail "quorin sample dload $n for repair"; continue; }
  blocks=$(($(stat -c %s "$dir/dload.idx") / 512))
  dd if=/dev/zero of="$dir/dload.idx" bs=512 seek=$((blocks / 2)) count=8 conv=notrunc 2>/dev/null
  line=$("$measure" -C "$dir" -o "$dir/out" -- "$quorin" repair dload) ||
    { fail "quorin repair dload $n"; continue; }
  read -r _ cpu kb _ < <(echo "$line")
  us=$(awk -v t="$cpu" -v n="$n" 'BEGIN { printf "%.2f", t * 1e6 / n }')
  row "quorin repair dload $n records" "$(printf '%.3f s' "$cpu")" "" "" "processor time, one run"
  row "  peak memory" "$kb KB" "" "" "index height $(height "$dir/dload.idx")"
  echo "quorin repair dload $n $us $kb $kb $(height "$dir/dload.idx")" >>"$work/growth.txt"
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$dir"
done
# --- quorin's whole-database subcommands against SQLite's (passes.sh).
. "$here/passes.sh"
passes_rows "${BENCH_PASSES_SIZES:-$program_sizes}"

# --- Targets: the ratios; time per record growing no faster than the
# tree's height from the first size to the last; peak memory at most 8 MB
# for the DOS programs and 16 MB for quorin's subcommands, on every layout
# (a run over that fails, as a wrong output does).
echo
echo "targets (ratio = this suite's time over SQLite's in this run):"
sed 's/^/  /' "$work/targets"
awk '
  { p = $0; sub(/ [0-9]+ [0-9.]+ [0-9]+ [0-9]+ [0-9]+$/, "", p)
    n = split($0, f, " "); size = f[n - 4]; us = f[n - 3]; kb = f[n - 2]; kkb = f[n - 1]; h = f[n]
    if (!(p in first)) { first[p] = size; fus[p] = us; fh[p] = h; order[++k] = p }
    last[p] = size; lus[p] = us; lh[p] = h
    if (kb > peak[p]) peak[p] = kb
    if (kkb > peak[p]) peak[p] = kkb }
  END {
    for (i = 1; i <= k; i++) {
      p = order[i]
      if (first[p] != last[p]) {
        tg = (fus[p] > 0 ? lus[p] / fus[p] : 0); hg = (fh[p] > 0 ? lh[p] / fh[p] : 0)
        printf "  %s %d -> %d records: time per record x%.2f, height x%.2f (%s)\n", p, first[p], last[p],
               tg, hg, (tg <= hg * 1.05 ? "met" : "NOT met")
      }
      limit = (p ~ /^quorin/) ? 16 : 8
      printf "  %s: peak memory at most %d KB (%s for %d MB)\n", p, peak[p], (peak[p] <= limit * 1024 ? "met" : "NOT met"), limit
      if (peak[p] > limit * 1024) print p ": peak memory " peak[p] " KB, over " limit " MB" >>failures
    }
  }' failures="$work/failures" "$work/growth.txt"

failures=$(wc -l <"$work/failures")
if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s):" >&2
  sed 's/^/  /' "$work/failures" >&2
  exit 1
fi
