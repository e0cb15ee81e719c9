#!/usr/bin/env bash
# quorin sample's board of a life, read as a sysop's tools read it: the
# checker calls every pair sound, dloaddump, maildump and acctinfo read every
# record, and the export shows one board: uploaders, senders and recipients
# are its accounts, a few callers make most of the calls, and no date is
# after today, on a clock set back (quorin.toml) as on one that is not.
# Needs python3 (skipped, 77, without it); no terminal.
set -uo pipefail
NAME=$(basename "$0" .sh)
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../../build" 2>/dev/null && pwd)}
for program in quorin dloaddump maildump acctinfo; do
  [ -x "$BUILD_DIR/$program" ] || { echo "FAIL: $NAME: not built: $BUILD_DIR/$program" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $NAME: $*" >&2
  failures=$((failures + 1))
}

# One board each: the clock as it is, and the clock 28 years behind.
for years in 0 28; do
  board=$WORK/board$years
  mkdir -p "$board"
  [ "$years" = 0 ] || printf '[clock]\nyears_behind = %s\n' "$years" >"$board/quorin.toml"
  "$BUILD_DIR/quorin" -C "$board" sample --records 300 --seed 11 >/dev/null ||
    { fail "quorin sample failed ($years years behind)"; continue; }
  "$BUILD_DIR/quorin" -C "$board" check >"$WORK/check" 2>&1 ||
    fail "the checker finds the sample unsound: $(head -5 "$WORK/check")"
  for kind in dload email account; do
    "$BUILD_DIR/quorin" -C "$board" export "$kind" --format json --output "$board/$kind.json" ||
      fail "quorin export $kind failed"
  done

  (cd "$board" && "$BUILD_DIR/dloaddump" </dev/null >dloaddump.out 2>&1) ||
    fail "dloaddump ended $?"
  (cd "$board" && printf '\n' | "$BUILD_DIR/maildump" >maildump.out 2>&1) ||
    fail "maildump ended $?"
  (cd "$board" && printf 'export.txt\nC\n1\n13\n0\nn\n' | "$BUILD_DIR/acctinfo" >/dev/null 2>&1) ||
    fail "acctinfo ended $?"

  python3 - "$board" "$years" <<'EOF' || fail "the board of $years years behind: see above"
import datetime, json, os, sys

board, years = sys.argv[1], int(sys.argv[2])
def load(kind):
    with open(os.path.join(board, kind + ".json"), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]
accounts, files, mail = load("account"), load("dload"), load("email")
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

check(len(accounts) == len(files) == len(mail) == 300, "300 records each")
names = {a["user_name"] for a in accounts}
check(len({n.lower() for n in names}) == len(accounts), "one account per user name")
check(len({f["file_name"].lower() for f in files}) == len(files), "one record per file name")
check(all(f["uploader"] in names for f in files), "every uploader is an account")
check(all(m["sender"] in names and m["recipient"] in names for m in mail),
      "every message is between accounts")

# No date after today; with the clock 28 years behind the board's life
# ends today (its busiest callers called this month), with it as it is at
# the host's last day.
today = datetime.date.today()
end = today if years else min(today, datetime.date(2018, 12, 31))
dates = [r[k] for r in accounts for k in ("creation_date", "last_logon_date", "expiry_date", "birthday")]
dates += [r[k] for r in files for k in ("upload_date", "last_download_date")]
dates += [r["date_sent"] for r in mail]
dates = [datetime.date.fromisoformat(d) for d in dates if d]
check(max(dates) <= end, f"no date after {end}: {max(dates)}")
check((end - max(dates)).days < 31, f"activity up to {end}: the last is {max(dates)}")

logons = sorted((a["total_logons"] for a in accounts), reverse=True)
check(sum(logons[:len(logons) // 10]) * 2 > sum(logons), "the top tenth of callers hold most logons")

# What the DOS programs wrote: every file in dloaddump's dump, every
# sender in maildump's listing, every account that called in acctinfo's
# export, in index order.
with open(os.path.join(board, "dload.dmp"), encoding="cp437") as f:
    dump = f.read()
check(all(f["file_name"] in dump for f in files), "dload.dmp names every file")
with open(os.path.join(board, "maildump.out"), encoding="cp437") as f:
    listing = f.read()
check(all(m["sender"] in listing for m in mail), "maildump lists every sender")
with open(os.path.join(board, "export.txt"), encoding="cp437", newline="") as f:
    exported = [line.rstrip("\r\n").split(",") for line in f]
called = [(a["user_name"], str(a["total_logons"])) for a in accounts if a["total_logons"] > 0]
check([tuple(line) for line in exported] == called, "acctinfo exports every account that called")

for problem in problems:
    print(f"board {years} years behind: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
done
[ "$failures" = 0 ] || exit 1
echo "ok: $NAME"
