# quorin's whole-database subcommands against their SQLite counterparts,
# sourced by run.sh (whose helpers and programs it uses):
#   quorin import (JSON Lines, CSV)  sqlite3 .import of the same CSV into an
#                                    indexed table, one transaction (import_csv.sql)
#   quorin compact                   VACUUM of SQLite's copy of the same records
#   quorin check                     PRAGMA integrity_check of that copy
#   quorin report                    the SQL of its figures (report_figures.sql)
# Each figure is the median of BENCH_RUNS rounds in which both sides run
# once; what either side reads or replaces is put back as it was before
# each run, outside the timing. Every output is checked before anything is
# timed: the imported and the compacted pair export as the board's own
# pair does, the check finds it sound and SQLite's copy ok, and the
# report's summary lines equal what the SQL gives.

# The folder of one size: a board of N downloads and accounts and N/10
# messages (4 KB each), SQLite's copies in the data files' order, the
# downloads exported as JSON Lines and CSV, and the downloads' pair with one
# dead record at its end for the compaction (which has nothing to do
# without dead space).
passes_make() {  # dir, records
  local dir=$1 n=$2 mail kind
  mail=$((n / 10))
  rm -rf "$dir" && mkdir -p "$dir/board" "$dir/import" "$dir/compact" "$dir/report" || return 1
  for kind in dload account email; do
    [ "$kind" = email ] && n=$mail
    "$quorin" -C "$dir/board" sample --records "$n" --seed 5 --only "$kind" >/dev/null ||
      { fail "quorin sample $kind $n"; return 1; }
  done
  (cd "$dir/board" && "$export_sqlite" dload data.sqlite data && "$export_sqlite" email email.sqlite data &&
    "$export_sqlite" account account.sqlite data) || { fail "bench_export_sqlite in $dir"; return 1; }
  "$quorin" -C "$dir/board" export dload --format json --output ../dload.jsonl &&
    "$quorin" -C "$dir/board" export dload --format csv --output ../dload.csv ||
    { fail "quorin export for the import in $dir"; return 1; }
  cp "$dir/board/dload.idx" "$dir/compact.idx" && cp "$dir/board/dload.dat" "$dir/compact.dat" &&
    head -c "$(passes_record_bytes "$dir/board/dload.dat")" "$dir/board/dload.dat" >>"$dir/compact.dat" ||
    { fail "the compaction's pair in $dir"; return 1; }
}

# A download record with its length word, read from the first one's.
passes_record_bytes() { echo $(($(od -A n -t u2 -N 2 "$1" | tr -d ' ') + 2)); }

# Puts back what VARIANT reads or replaces, then times it once; appends
# "variant wall cpu kb sync_wall sync_cpu" to FILE.
passes_variant() {  # file, dir, variant
  local file=$1 dir=$2 variant=$3 line
  local timed=("$measure" -p "$sync_timer")
  case $variant in
    import_json | import_csv)
      rm -f "$dir"/import/dload.* || return 1
      local from=dload.jsonl
      [ "$variant" = import_csv ] && from=dload.csv
      line=$("${timed[@]}" -C "$dir/import" -o "$dir/import/out" -- "$quorin" import dload --from "../$from") ;;
    sqlite_import)
      rm -f "$dir/import.sqlite" || return 1
      line=$("${timed[@]}" -C "$dir" -i "$here/import_csv.sql" -o "$dir/sqlite.out" -- sqlite3 import.sqlite) ;;
    compact)
      rm -f "$dir"/compact/dload.* && cp "$dir/compact.idx" "$dir/compact/dload.idx" &&
        cp "$dir/compact.dat" "$dir/compact/dload.dat" || return 1
      line=$("${timed[@]}" -C "$dir/compact" -o "$dir/compact/out" -- "$quorin" compact dload) ;;
    vacuum)
      cp "$dir/board/data.sqlite" "$dir/vacuum.sqlite" || return 1
      line=$("${timed[@]}" -C "$dir" -o "$dir/sqlite.out" -- sqlite3 vacuum.sqlite VACUUM) ;;
    check)
      line=$("${timed[@]}" -C "$dir/board" -o "$dir/check.out" -- "$quorin" check dload) ;;
    integrity)
      line=$("${timed[@]}" -C "$dir/board" -o "$dir/sqlite.out" -- sqlite3 data.sqlite "PRAGMA integrity_check") ;;
    report)
      line=$("${timed[@]}" -C "$dir/board" -o "$dir/report.out" -- "$quorin" report --output ../report) ;;
    report_sql)
      line=$("${timed[@]}" -C "$dir/board" -i "$here/report_figures.sql" -o "$dir/sqlite.out" -- sqlite3 data.sqlite) ;;
  esac || { fail "$variant in $dir"; return 1; }
  echo "$variant $line" >>"$file"
}

# Every output of the figures checked once, before they are timed.
passes_check_outputs() {  # dir, records
  local dir=$1 n=$2 variant
  for variant in import_json import_csv sqlite_import compact vacuum check integrity report report_sql; do
    passes_variant "$dir/times.check" "$dir" "$variant" || return 1
    case $variant in
      import_json | import_csv)
        "$quorin" -C "$dir/import" export dload --format csv --output export.csv &&
          "${render[@]}" same-export "$dir/dload.csv" "$dir/import/export.csv" ||
          fail "$variant: the imported pair does not export as the board's in $dir" ;;
      sqlite_import)
        [ "$(sqlite3 "$dir/import.sqlite" 'SELECT count(*) FROM dload')" = "$n" ] ||
          fail "sqlite3 .import: not $n rows in $dir" ;;
      compact)
        grep -q "^dload: compacted: $n records" "$dir/compact/out" &&
          "$quorin" -C "$dir/compact" export dload --format csv --output export.csv &&
          "${render[@]}" same-export "$dir/dload.csv" "$dir/compact/export.csv" ||
          fail "quorin compact: the compacted pair does not export as the board's in $dir" ;;
      vacuum)
        [ "$(sqlite3 "$dir/vacuum.sqlite" 'SELECT count(*) FROM dload')" = "$n" ] ||
          fail "VACUUM: not $n rows in $dir" ;;
      check)
        grep -q "^dload: sound: $n entries" "$dir/check.out" || fail "quorin check: not sound in $dir" ;;
      integrity)
        [ "$(cat "$dir/sqlite.out")" = ok ] || fail "PRAGMA integrity_check: not ok in $dir" ;;
      report)
        head -n 5 "$dir/report.out" >"$dir/report.summary" ;;
      report_sql)
        head -n 5 "$dir/sqlite.out" | cmp -s - "$dir/report.summary" ||
          fail "quorin report's summary and the SQL's figures differ in $dir" ;;
    esac
  done
}

# One figure: BENCH_RUNS rounds of both sides, then its rows, its target
# (the suite's processor time at most TARGET times SQLite's) and its line
# for the growth and memory bounds.
passes_figure() {  # label, dir, records, ours, sqlite, target, what SQLite runs
  local label=$1 dir=$2 n=$3 ours=$4 theirs=$5 target=$6 file=$2/times.$4 round
  : >"$file"
  for ((round = 0; round < runs; ++round)); do
    passes_variant "$file" "$dir" "$ours"
    passes_variant "$file" "$dir" "$theirs"
  done
  local o os q qs ow ows qw qws o_sync q_sync mem qmem r us
  read -r o os _ < <(stats "$file" "$ours" 7)
  read -r q qs _ < <(stats "$file" "$theirs" 7)
  read -r ow ows _ < <(stats "$file" "$ours" 8)
  read -r qw qws _ < <(stats "$file" "$theirs" 8)
  read -r o_sync _ _ < <(stats "$file" "$ours" 5)
  read -r q_sync _ _ < <(stats "$file" "$theirs" 5)
  read -r _ _ mem < <(stats "$file" "$ours" 4)
  read -r _ _ qmem < <(stats "$file" "$theirs" 4)
  r=$(ratio "$o" "$q")
  row "$label $n records" "$(seconds "$o" "$os")" "$(seconds "$q" "$qs")" "$r" \
    "processor time less fsync, median of $runs; against $7"
  row "  elapsed of each, less fsync" "$(seconds "$ow" "$ows")" "$(seconds "$qw" "$qws")" "$(ratio "$ow" "$qw")" \
    "$(printf 'in fsync: %.3f s and %.3f s' "$o_sync" "$q_sync")"
  row "  peak memory of each" "$mem KB" "$qmem KB" "$(ratio "$mem" "$qmem")"
  us=$(awk -v t="$o" -v n="$n" 'BEGIN { printf "%.2f", t * 1e6 / n }')
  echo "$label $n $us $mem $mem $(height "$dir/board/dload.idx")" >>"$work/growth.txt"
  echo "$label $n, against $7: ratio $r ($(awk -v r="$r" -v t="$target" \
    'BEGIN { print (r != "-" && r <= t ? "met" : "NOT met") }') for $target)" >>"$work/targets"
}

passes_rows() {  # sizes
  local n dir=$work/passes
  for n in ${1//,/ }; do
    passes_make "$dir" "$n" || continue
    passes_check_outputs "$dir" "$n" || continue
    passes_figure "quorin import dload (JSON Lines)" "$dir" "$n" import_json sqlite_import 1 \
      "sqlite3 .import of the CSV"
    passes_figure "quorin import dload (CSV)" "$dir" "$n" import_csv sqlite_import 1 \
      "sqlite3 .import of the CSV"
    passes_figure "quorin compact dload" "$dir" "$n" compact vacuum 1 "VACUUM"
    passes_figure "quorin check dload" "$dir" "$n" check integrity 1 "PRAGMA integrity_check"
    passes_figure "quorin report" "$dir" "$n" report report_sql 0.5 "the SQL of its figures"
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$dir"
  done
}
