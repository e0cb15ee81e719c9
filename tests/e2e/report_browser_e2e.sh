#!/usr/bin/env bash
# quorin report's page in a real browser. Headless Chromium opens the page
# of a sample board and of a board with known counts and hostile texts: it
# must load with nothing said on the console, and in the browser's own
# document (report_check.html) every chart must have its title and a bar per
# series for each row of its table. The pages, bulletins, screenshots and
# findings stay in BUILD_DIR/test-artefacts/report/. Exit status 77 =
# skipped, when there is no Chromium (Debian's package chromium).
set -uo pipefail
BUILD_DIR=${BUILD_DIR:?BUILD_DIR names the build tree}
HERE=$(cd "$(dirname "$0")" && pwd)
QUORIN=$BUILD_DIR/quorin
BOARD_MAKER=$BUILD_DIR/report_board
CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$CHROMIUM" ]; then
  echo "SKIP: no chromium on PATH (apt-get install chromium)"
  exit 77
fi
fail() {
  echo "FAIL: $*"
  exit 1
}
for program in "$QUORIN" "$BOARD_MAKER"; do
  [ -x "$program" ] || fail "not built: $program"
done
ARTEFACTS=$BUILD_DIR/test-artefacts/report
rm -rf "$ARTEFACTS"
mkdir -p "$ARTEFACTS"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# browser NAME ARG...: Chromium with a fresh profile of its own, nothing
# fetched or updated behind the test's back, and no sandbox only as root
# (where Chromium refuses to start with one).
browser() {
  local profile=$WORK/profile-$1
  shift
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  timeout 120 "$CHROMIUM" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-dev-shm-usage --user-data-dir="$profile" "${sandbox[@]}" "$@"
}

# check_board NAME: makes the report of the board in ARTEFACTS/NAME/board,
# takes its screenshot with the console logged, then runs the check page
# over it; leaves the findings in ARTEFACTS/NAME/findings.txt.
check_board() {
  local name=$1
  local dir=$ARTEFACTS/$name
  (cd "$dir/board" && "$QUORIN" report --output ..) >"$dir/summary.txt" 2>"$dir/stderr.txt" ||
    fail "$name: quorin report failed: $(cat "$dir/stderr.txt")"
  # The page has no script, so whatever reaches the console is a fault of
  # the page itself, such as an SVG attribute the browser refused.
  browser "shot-$name" --enable-logging=stderr --v=0 --window-size=1280,4000 --hide-scrollbars \
    --screenshot="$dir/report.png" "file://$dir/report.html" >/dev/null 2>"$dir/console.log"
  [ -s "$dir/report.png" ] || fail "$name: no screenshot; see $dir/console.log"
  if grep -E ":CONSOLE|Uncaught" "$dir/console.log"; then
    fail "$name: the page said something on the console"
  fi
  browser "check-$name" --allow-file-access-from-files --virtual-time-budget=10000 \
    --dump-dom "file://$HERE/report_check.html?page=file://$dir/report.html" \
    >"$dir/check.html" 2>/dev/null
  sed -n '/<pre id="result">/,/<\/pre>/p' "$dir/check.html" |
    sed -e 's/<pre id="result">//' -e 's/<\/pre>.*//' >"$dir/findings.txt"
  grep -q "^DONE failures=0$" "$dir/findings.txt" || {
    cat "$dir/findings.txt"
    fail "$name: the page did not pass its check"
  }
}

# A sample board as sampledb makes it.
mkdir -p "$ARTEFACTS/sample/board"
(cd "$ARTEFACTS/sample/board" && "$QUORIN" sample --records 300 --seed 7 >/dev/null) ||
  fail "quorin sample could not make the sample board"
check_board sample
[ "$(grep -c '^chart ' "$ARTEFACTS/sample/findings.txt")" -eq 8 ] ||
  fail "sample: not 8 charts: $(cat "$ARTEFACTS/sample/findings.txt")"

# The known board: its rows worked out by hand (see the unit tests), and its
# hostile file's name and uploader read back from the browser's document as
# the texts they are, none of them taken for markup.
mkdir -p "$ARTEFACTS/known/board"
(cd "$ARTEFACTS/known/board" && "$BOARD_MAKER") || fail "report_board could not make the board"
check_board known
expected="chart uploads-per-month rows=3 series=1
chart downloads-by-library rows=41 series=1
chart downloads-by-category rows=4 series=1
chart most-downloaded rows=7 series=1
chart top-uploaders rows=5 series=1
chart mail-per-month rows=4 series=2
chart accounts-by-last-logon rows=3 series=1
chart accounts-by-computer rows=9 series=1"
charts=$(grep '^chart ' "$ARTEFACTS/known/findings.txt")
[ "$charts" = "$expected" ] || fail "known: the charts are
$charts
and not
$expected"
# <i>&"'x and M\x81ller <b> \x01\x1b[2J\x7f\xcd: u with diaeresis, the
# smiley, the left arrow, the house and the double line of code page 437.
grep -qxF "text most-downloaded %3Ci%3E%26%22'x" "$ARTEFACTS/known/findings.txt" ||
  fail "known: the hostile file name is not read back as it was stored"
grep -qxF "text top-uploaders M%C3%BCller%20%3Cb%3E%20%E2%98%BA%E2%86%90%5B2J%E2%8C%82%E2%95%90" \
  "$ARTEFACTS/known/findings.txt" || fail "known: the hostile uploader is not read back as stored"

echo "PASS: report_browser (artefacts in $ARTEFACTS)"
