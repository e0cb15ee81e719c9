#!/usr/bin/env bash
# quorin report's page in a real browser. Headless Chromium opens the page
# of a sample board and of a board with known counts and hostile texts: it
# must load with nothing said on the console, and in the browser's own
# document (report_check.html) every chart must have its title and a bar per
# series for each row of its table. The page must hold no script and no
# address of anything outside it, take the reader's dark setting (Chromium's
# --force-dark-mode) as well as the light one, and print (to a PDF). The
# pages, bulletins, screenshots in both schemes, PDFs and findings stay in
# BUILD_DIR/test-artefacts/report/. Exit status 77 = skipped, when there is
# no Chromium (Debian's package chromium).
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
  # Nothing to run and nothing to fetch, read from the file as written.
  if grep -Eion '<script|https?:|url\(|@import|[[:space:]](src|href)=' "$dir/report.html"; then
    fail "$name: the page has a script or names something outside it"
  fi
  # The page has no script, so whatever reaches the console is a fault of
  # the page itself, such as an SVG attribute the browser refused.
  browser "shot-$name" --enable-logging=stderr --v=0 --window-size=1280,4000 --hide-scrollbars \
    --screenshot="$dir/report.png" "file://$dir/report.html" >/dev/null 2>"$dir/console.log"
  [ -s "$dir/report.png" ] || fail "$name: no screenshot; see $dir/console.log"
  if grep -E ":CONSOLE|Uncaught" "$dir/console.log"; then
    fail "$name: the page said something on the console"
  fi
  browser "shot-dark-$name" --force-dark-mode --window-size=1280,4000 --hide-scrollbars \
    --screenshot="$dir/report-dark.png" "file://$dir/report.html" >/dev/null 2>&1
  [ -s "$dir/report-dark.png" ] || fail "$name: no screenshot in the dark scheme"
  browser "print-$name" --no-pdf-header-footer --print-to-pdf="$dir/report.pdf" \
    "file://$dir/report.html" >/dev/null 2>&1
  [ "$(head -c 5 "$dir/report.pdf" 2>/dev/null)" = "%PDF-" ] || fail "$name: the page does not print"
  check_page "$name" light
  check_page "$name" dark --force-dark-mode
  # The findings of both schemes are the same but for the colours.
  cmp -s <(grep -v '^scheme ' "$dir/findings.txt") <(grep -v '^scheme ' "$dir/findings-dark.txt") ||
    fail "$name: the page reads otherwise in the dark scheme"
  grep -qxF "scheme light paper rgb(255, 255, 255) ink rgb(26, 32, 44)" "$dir/findings.txt" ||
    fail "$name: not dark ink on white in the light scheme: $(grep '^scheme' "$dir/findings.txt")"
  grep -qxF "scheme dark paper rgb(23, 25, 35) ink rgb(226, 232, 240)" "$dir/findings-dark.txt" ||
    fail "$name: not light ink on dark in the dark scheme: $(grep '^scheme' "$dir/findings-dark.txt")"
}

# check_page NAME SCHEME [ARG...]: runs the check page over NAME's page in
# the browser with ARG; findings.txt (light) or findings-dark.txt.
check_page() {
  local name=$1 scheme=$2
  shift 2
  local dir=$ARTEFACTS/$name
  local findings=$dir/findings.txt
  [ "$scheme" = light ] || findings=$dir/findings-$scheme.txt
  browser "check-$scheme-$name" "$@" --allow-file-access-from-files --virtual-time-budget=10000 \
    --dump-dom "file://$HERE/report_check.html?page=file://$dir/report.html" \
    >"$dir/check-$scheme.html" 2>/dev/null
  sed -n '/<pre id="result">/,/<\/pre>/p' "$dir/check-$scheme.html" |
    sed -e 's/<pre id="result">//' -e 's/<\/pre>.*//' >"$findings"
  grep -q "^DONE failures=0$" "$findings" || {
    cat "$findings"
    fail "$name ($scheme): the page did not pass its check"
  }
}

# A sample board as sampledb makes it.
mkdir -p "$ARTEFACTS/sample/board"
(cd "$ARTEFACTS/sample/board" && "$QUORIN" sample --records 300 --seed 7 >/dev/null) ||
  fail "quorin sample could not make the sample board"
check_board sample
[ "$(grep -c '^chart ' "$ARTEFACTS/sample/findings.txt")" -eq 12 ] ||
  fail "sample: not 12 charts: $(cat "$ARTEFACTS/sample/findings.txt")"

# The known board: its rows worked out by hand (see the unit tests), and its
# hostile file's name and uploader read back from the browser's document as
# the texts they are, none of them taken for markup.
mkdir -p "$ARTEFACTS/known/board"
(cd "$ARTEFACTS/known/board" && "$BOARD_MAKER") || fail "report_board could not make the board"
check_board known
# Libraries 0, 2 and 40 have files; accounts were made in four months from
# November 1990 on, and three of the four logged on.
expected="chart uploads-per-month rows=3 series=1
chart downloads-by-library rows=41 series=1
chart busiest-libraries rows=3 series=1
chart downloads-by-category rows=4 series=1
chart most-downloaded rows=7 series=1
chart top-uploaders rows=5 series=1
chart mail-per-month rows=4 series=2
chart accounts-by-last-logon rows=3 series=1
chart new-accounts-per-month rows=4 series=1
chart top-callers-by-logons rows=3 series=1
chart top-callers-by-time rows=3 series=1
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

# The libraries by their names in tarnex.dat, busiest first, read back as
# texts: library 2 "Utilities" (127 downloads), library 0 "Games <&> Fun"
# (109), library 40 unnamed, past tarnex's 32.
libraries=$(grep '^text busiest-libraries ' "$ARTEFACTS/known/findings.txt")
[ "$libraries" = "text busiest-libraries Utilities
text busiest-libraries Games%20%3C%26%3E%20Fun
text busiest-libraries Library%2040" ] || fail "known: the libraries are not named as tarnex.dat names them: $libraries"
grep -q '^report made .*, sysop Sam Sysop$' "$ARTEFACTS/known/summary.txt" ||
  fail "known: the summary does not name the sysop: $(cat "$ARTEFACTS/known/summary.txt")"

echo "PASS: report_browser (artefacts in $ARTEFACTS)"
