#!/bin/sh
# compare-builds.sh OLD_BUILD NEW_BUILD [SEED...]
#
# Runs the programs of two build folders over the same boards and says
# whether anything they print, return or write differs: for each step its
# standard output, standard error and exit status, and the SHA-256 of every
# file in the board afterwards. The boards are sample ones (one for each
# seed, default 1 2 3), copies of them with seeded damage to an index (for
# check, repair and compact), and a board of awkward records (code page 437
# bytes below 20h and above 7Fh, control pictures and characters without a
# byte in import files, a setting given as a control picture). For a change
# that only moves code, the two must agree byte for byte.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_BUILD NEW_BUILD [SEED...]" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
seeds=${*:-1 2 3}
work=$(mktemp -d)
# COMPARE_KEEP=1 keeps the boards and the logs, and names their folder.
if [ "${COMPARE_KEEP:-}" = 1 ]; then
  echo "boards and logs in $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# run BUILD BOARD LOG PROGRAM ARGS... < input: one step, recorded.
run() {
  run_build=$1 run_board=$2 run_log=$3
  shift 3
  program=$1
  shift
  status=0
  (cd "$run_board" && timeout 60 "$run_build/$program" "$@" >"$run_log.out" 2>"$run_log.err") ||
    status=$?
  echo "$status" >"$run_log.status"
  (cd "$run_board" && find . -type f | LC_ALL=C sort | while read -r f; do sha256sum "$f"; done) \
    >"$run_log.files"
}

# steps BUILD BOARD LOGDIR: everything a board is put through.
steps() {
  steps_build=$1 steps_board=$2 steps_log=$3
  mkdir -p "$steps_log"
  n=0
  step() { n=$((n + 1)); run "$steps_build" "$steps_board" "$steps_log/$(printf %02d $n)" "$@"; }
  step quorin check </dev/null
  printf '\n' | step dloaddump
  printf '\n' | step maildump
  printf 'A\n' | step maildump
  printf 'accounts.txt\n1\n\n' | step acctinfo
  printf 'accounts.csv\n,\nA\n\n' | step acctinfo
  for db in dload email account; do
    step quorin export "$db" </dev/null
    step quorin export "$db" --format csv </dev/null
    step quorin export "$db" --format json --output "$db.jsonl" </dev/null
    step quorin import --index "re$db.idx" --data "re$db.dat" --layout "$db" \
      --from "$db.jsonl" </dev/null
    step quorin check "re$db.idx" "re$db.dat" </dev/null
    step quorin repair "$db" </dev/null
    step quorin compact "$db" </dev/null
    step quorin check "$db" </dev/null
  done
  step quorin report --output rep </dev/null
  step quorin report --top 3 --since 1/1/95 --ansi --output rep2 </dev/null
  step quorin config set --create "sysop_id=Board" </dev/null
  step quorin config list </dev/null
  step quorin config list --json </dev/null
  step quorin check </dev/null
}

# damage BOARD SEED: a few index bytes of each database changed, a seeded choice.
damage() {
  python3 - "$1" "$2" <<'EOF'
import os, random, sys
board, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
for db in ("dload", "email", "account"):
    path = os.path.join(board, db + ".idx")
    data = bytearray(open(path, "rb").read())
    for _ in range(rng.choice((1, 3, 8))):
        data[rng.randrange(len(data))] = rng.randrange(256)
    if rng.random() < 0.3:
        data = data[: rng.randrange(26, len(data))]
    open(path, "wb").write(bytes(data))
EOF
}

# awkward BOARD OLD_BUILD: import files of one download record each, its
# uploader and description set to an awkward text, and the same texts for
# a setting.
awkward() {
  (cd "$1" && "$2/quorin" export dload) | head -1 >"$1/first.jsonl"
  python3 - "$1" <<'EOF'
import json, os, sys
board = sys.argv[1]
first = json.loads(open(os.path.join(board, "first.jsonl")).read())
texts = ["\u263a\u263b\u2665\u2666", "tab\there", "\u00e9t\u00e9 \u2302 \u00a0",
         "\u00b6\u00a7 \u25ac \u2195", "\u0001\u001f\u007f", "\u20ac", "\u2190\u2191\u2192\u2193",
         "x" * 40, "", "\u03c0\u221e\u2591\u2592\u2593"]
for i, text in enumerate(texts):
    record = dict(first, uploader=text, description=text + "\r")
    with open(os.path.join(board, "odd%d.jsonl" % i), "w", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")
    with open(os.path.join(board, "odd%d.txt" % i), "w", encoding="utf-8") as f:
        f.write(text[:20])
EOF
}

boards=""
for seed in $seeds; do
  for kind in sample damaged; do
    dir=$work/$kind$seed
    mkdir -p "$dir"
    (cd "$dir" && "$old/quorin" sample --records 120 --seed "$seed" >/dev/null)
    [ "$kind" = damaged ] && damage "$dir" "$seed"
    boards="$boards $kind$seed"
  done
done
dir=$work/awkward
mkdir -p "$dir"
(cd "$dir" && "$old/quorin" sample --records 20 --seed 9 >/dev/null)
awkward "$dir" "$old"
boards="$boards awkward"

differ=0
for board in $boards; do
  cp -a "$work/$board" "$work/$board.old"
  cp -a "$work/$board" "$work/$board.new"
  steps "$old" "$work/$board.old" "$work/log/$board.old"
  steps "$new" "$work/$board.new" "$work/log/$board.new"
  if [ "$board" = awkward ]; then
    for i in 0 1 2 3 4 5 6 7 8 9; do
      for side in old new; do
        b=$old
        [ $side = new ] && b=$new
        l=$work/log/$board.$side/odd$i
        run "$b" "$work/$board.$side" "$l" quorin import --index "odd$i.idx" --data "odd$i.dat" \
          --layout dload --from "odd$i.jsonl" </dev/null
        run "$b" "$work/$board.$side" "$l.x" quorin export --index "odd$i.idx" --data "odd$i.dat" \
          --layout dload --format csv </dev/null
        run "$b" "$work/$board.$side" "$l.c" quorin config set --create \
          "sysop_id=$(cat "$work/$board.$side/odd$i.txt")" </dev/null
        run "$b" "$work/$board.$side" "$l.g" quorin config get sysop_id </dev/null
      done
    done
  fi
  if diff -r "$work/log/$board.old" "$work/log/$board.new" >"$work/$board.diff"; then
    echo "$board: $(ls "$work/log/$board.old" | grep -c status) steps, the same"
  else
    echo "$board: DIFFERENT"
    head -40 "$work/$board.diff"
    differ=1
  fi
done
exit $differ
