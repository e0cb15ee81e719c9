#!/usr/bin/env bash
# A board as a DOS disk or an emulator's folder has it: the files' names in
# upper case, or in mixed cases. Every program and subcommand finds each
# file by its name in any case and gives what it gives on the same board in
# lower case; what the suite creates (dload.dmp, the .bak files, tarnex.dat,
# a new pair) takes the case of the board's other files. A file there under
# two names differing only in case is refused by everything that uses it,
# naming both, and not a byte of the board changes.
#
# The programs are driven through standard input (no terminal), as a script
# drives them.
source "$(dirname "$0")/lib.sh"
e2e_begin
for program in quorin tarnex dloaddump maildump acctinfo; do
  [ -x "$BUILD_DIR/$program" ] || e2e_fail "not built: $BUILD_DIR/$program"
done
QUORIN=$BUILD_DIR/quorin
BOARD_FILES=(dload.idx dload.dat email.idx email.dat account.idx account.dat tarnex.dat)

# A board in lower case, and what every program gives on it: the outputs
# the other boards are held to.
REFERENCE=$E2E_DIR/reference
OUT=$E2E_DIR/out
mkdir -p "$REFERENCE" "$OUT"
"$QUORIN" -C "$REFERENCE" sample --records 30 --seed 5 >/dev/null || e2e_fail "sample failed"
"$QUORIN" -C "$REFERENCE" config set minimum_age=16 2>/dev/null || e2e_fail "config set failed"
cp -p "$REFERENCE"/* "$E2E_DIR/" # the pristine lower-case files, beside the boards

# run_all DIR TAG: runs every program that reads the board in DIR, each
# output into $OUT/TAG.*; fails on any status but 0.
run_all() {
  local dir=$1 tag=$2
  (
    cd "$dir" || exit 1
    "$BUILD_DIR/dloaddump" >"$OUT/$tag.dloaddump" 2>&1 || exit 11
    printf '\n' | "$BUILD_DIR/maildump" >"$OUT/$tag.maildump" 2>&1 || exit 12
    printf 'logons.txt\nC\n1\n13\n10\n0\nn\n' | "$BUILD_DIR/acctinfo" >/dev/null 2>&1 || exit 13
    mv logons.txt "$OUT/$tag.acctinfo"
    "$QUORIN" check >"$OUT/$tag.check" 2>&1 || exit 14
    for db in dload email account; do
      "$QUORIN" export "$db" >"$OUT/$tag.export.$db" 2>/dev/null || exit 15
      "$QUORIN" check "$db" >/dev/null 2>&1 || exit 16
    done
    "$QUORIN" export email --format sqlite --output mail.sqlite 2>/dev/null || exit 17
    rm mail.sqlite
    mkdir -p "$OUT/$tag.report"
    # The time made fixed, as the report of each board must be the same.
    SOURCE_DATE_EPOCH=1767225600 "$QUORIN" report --output "$OUT/$tag.report" \
      >"$OUT/$tag.summary" 2>/dev/null || exit 18
    "$QUORIN" config list >"$OUT/$tag.config" 2>/dev/null || exit 19
    "$QUORIN" config export "$OUT/$tag.config.json" 2>/dev/null || exit 20
    "$QUORIN" config diff "$E2E_DIR/tarnex.dat" >"$OUT/$tag.diff" 2>/dev/null || exit 21
  ) || e2e_fail "on the $tag board a program failed (step $?)"
}
run_all "$REFERENCE" lower

# same_outputs TAG DUMP: TAG's outputs are the lower board's, the dump in
# the file DUMP of TAG's board.
same_outputs() {
  local tag=$1 dump=$2 output
  for output in dloaddump maildump acctinfo summary config config.json diff \
    export.dload export.email export.account; do
    # The summary's last line names the report's folder, which differs.
    cmp -s <(grep -v '^wrote ' "$OUT/lower.$output") <(grep -v '^wrote ' "$OUT/$tag.$output") ||
      e2e_fail "$tag board: $output differs: $(diff "$OUT/lower.$output" "$OUT/$tag.$output" | head -5)"
  done
  cmp -s "$OUT/lower.report/bulletin.txt" "$OUT/$tag.report/bulletin.txt" ||
    e2e_fail "$tag board: the bulletin differs"
  cmp -s "$OUT/lower.report/report.html" "$OUT/$tag.report/report.html" ||
    e2e_fail "$tag board: the report page differs"
  cmp -s "$REFERENCE/dload.dmp" "$dump" || e2e_fail "$tag board: $dump is not the lower board's dump"
}

# names DIR: the names in DIR, one a line, sorted.
names() { (cd "$1" && LC_ALL=C ls -A | LC_ALL=C sort); }
expect_names() {  # DIR NAME...: DIR holds exactly these names
  local dir=$1
  shift
  local want
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ "$(names "$dir")" = "$want" ] ||
    e2e_fail "$dir holds: $(names "$dir" | tr '\n' ' '); expected: $(echo "$want" | tr '\n' ' ')"
}
# board_as DIR NAME...: a board of the pristine files under NAME... (in the
# order of BOARD_FILES).
board_as() {
  local dir=$1 i=0 name
  shift
  mkdir -p "$dir"
  for name in "$@"; do
    cp -p "$E2E_DIR/${BOARD_FILES[$i]}" "$dir/$name"
    i=$((i + 1))
  done
}

# --- An upper-case board -------------------------------------------------------
UPPER=$E2E_DIR/upper
board_as "$UPPER" DLOAD.IDX DLOAD.DAT EMAIL.IDX EMAIL.DAT ACCOUNT.IDX ACCOUNT.DAT TARNEX.DAT
run_all "$UPPER" upper
same_outputs upper "$UPPER/DLOAD.DMP"
grep -qF "bytes of DLOAD.DAT hold" "$OUT/upper.check" || e2e_fail "check does not name DLOAD.DAT: $(cat "$OUT/upper.check")"
expect_names "$UPPER" DLOAD.IDX DLOAD.DAT EMAIL.IDX EMAIL.DAT ACCOUNT.IDX ACCOUNT.DAT TARNEX.DAT \
  DLOAD.DMP

cd "$UPPER" || e2e_fail "no $UPPER"
# tarnex saves TARNEX.DAT under its name and keeps the old one as .BAK.
said=$(printf 'g\033[12~Fred Smith\033[15~s' | "$BUILD_DIR/tarnex" 2>&1 | tail -1)
[ "$said" = "tarnex: saved $UPPER/TARNEX.DAT: 1 setting changed; the old file is kept as TARNEX.DAT.BAK" ] ||
  e2e_fail "tarnex said: $said"
cmp -s TARNEX.DAT.BAK "$E2E_DIR/tarnex.dat" || e2e_fail "TARNEX.DAT.BAK is not the old file"
[ "$("$QUORIN" config get sysop_id 2>/dev/null)" = "Fred Smith" ] ||
  e2e_fail "the sysop's ID is not in TARNEX.DAT: $("$QUORIN" config get sysop_id 2>&1)"
said=$("$QUORIN" config set minimum_age=18 2>&1)
[ "$said" = "quorin config: saved TARNEX.DAT: 1 setting changed; the old file is TARNEX.DAT.BAK" ] ||
  e2e_fail "config set said: $said"
"$QUORIN" config import "$OUT/lower.config.json" 2>/dev/null || e2e_fail "config import failed"
cmp -s TARNEX.DAT "$E2E_DIR/tarnex.dat" || e2e_fail "config import did not give TARNEX.DAT back"
# The output clash check: a board file by its name, or by its name in
# another case, is never an export's output.
for output in DLOAD.DAT dload.dat ./Tarnex.Dat; do
  "$QUORIN" export dload --output "$output" 2>"$OUT/clash" && e2e_fail "export wrote $output"
  grep -qF "is the board's " "$OUT/clash" || e2e_fail "export to $output: $(cat "$OUT/clash")"
  "$QUORIN" config export "$output" 2>/dev/null && e2e_fail "config export wrote $output"
done
cmp -s DLOAD.DAT "$E2E_DIR/dload.dat" || e2e_fail "DLOAD.DAT changed"
cmp -s TARNEX.DAT "$E2E_DIR/tarnex.dat" || e2e_fail "TARNEX.DAT changed"
# The rewrites keep the old files as .BAK beside them.
"$QUORIN" import dload --from "$OUT/lower.export.dload" 2>"$OUT/refused" &&
  e2e_fail "import replaced DLOAD without --replace"
grep -qF "DLOAD.IDX.BAK and DLOAD.DAT.BAK" "$OUT/refused" || e2e_fail "import said: $(cat "$OUT/refused")"
"$QUORIN" import dload --from "$OUT/lower.export.dload" --replace >"$OUT/said" ||
  e2e_fail "import --replace failed"
grep -qF "in DLOAD.IDX and DLOAD.DAT (the old pair kept as DLOAD.IDX.BAK and DLOAD.DAT.BAK)" "$OUT/said" ||
  e2e_fail "import said: $(cat "$OUT/said")"
cmp -s DLOAD.DAT.BAK "$E2E_DIR/dload.dat" || e2e_fail "DLOAD.DAT.BAK is not the old data file"
# A damaged root leaf: one entry's key length made impossible.
printf '\377\377\377\377' | dd of=EMAIL.IDX bs=1 seek=530 conv=notrunc 2>/dev/null
cp EMAIL.IDX "$E2E_DIR/email.idx.damaged"
"$QUORIN" repair email --add-lost >"$OUT/said" 2>&1 || e2e_fail "repair failed: $(cat "$OUT/said")"
cmp -s EMAIL.IDX.BAK "$E2E_DIR/email.idx.damaged" || e2e_fail "EMAIL.IDX.BAK is not the damaged index"
grep -qF "kept as EMAIL.IDX.BAK" "$OUT/said" || e2e_fail "repair said: $(cat "$OUT/said")"
# A sample has nothing to reclaim: compact names the files as they are and
# writes nothing, so no backup appears.
"$QUORIN" compact account >"$OUT/said" 2>&1 || e2e_fail "compact failed: $(cat "$OUT/said")"
grep -qF "ACCOUNT.DAT has no dead space and ACCOUNT.IDX no free block" "$OUT/said" ||
  e2e_fail "compact said: $(cat "$OUT/said")"
expect_names "$UPPER" DLOAD.IDX DLOAD.DAT EMAIL.IDX EMAIL.DAT ACCOUNT.IDX ACCOUNT.DAT TARNEX.DAT \
  DLOAD.DMP TARNEX.DAT.BAK DLOAD.IDX.BAK DLOAD.DAT.BAK EMAIL.IDX.BAK
# The same rewrites on the lower-case board give what they gave here.
REWRITTEN=$E2E_DIR/rewritten
board_as "$REWRITTEN" "${BOARD_FILES[@]}"
(
  cd "$REWRITTEN" &&
    "$QUORIN" import dload --from "$OUT/lower.export.dload" --replace &&
    cp "$E2E_DIR/email.idx.damaged" email.idx &&
    "$QUORIN" repair email --add-lost && "$QUORIN" compact account
) >/dev/null 2>&1 || e2e_fail "the rewrites failed on the lower board"
for db in dload email account; do
  cmp -s <("$QUORIN" export "$db" 2>/dev/null) <("$QUORIN" -C "$REWRITTEN" export "$db" 2>/dev/null) ||
    e2e_fail "after the rewrites $db does not export as on the lower board"
done

# A new pair and a first tarnex.dat on an upper-case board take its case.
NEW=$E2E_DIR/new
board_as "$NEW" DLOAD.IDX DLOAD.DAT
cd "$NEW" || e2e_fail "no $NEW"
"$QUORIN" import email --from "$OUT/lower.export.email" >/dev/null || e2e_fail "import email failed"
"$QUORIN" sample --records 5 --only account >/dev/null || e2e_fail "sample failed"
"$QUORIN" config set minimum_age=16 2>/dev/null || e2e_fail "config set failed"
expect_names "$NEW" DLOAD.IDX DLOAD.DAT EMAIL.IDX EMAIL.DAT ACCOUNT.IDX ACCOUNT.DAT TARNEX.DAT
cmp -s TARNEX.DAT "$E2E_DIR/tarnex.dat" || e2e_fail "the new TARNEX.DAT is not the lower board's"
mkdir "$E2E_DIR/new-lower"
"$QUORIN" -C "$E2E_DIR/new-lower" import email --from "$OUT/lower.export.email" >/dev/null ||
  e2e_fail "import email failed on an empty board"
cmp -s EMAIL.IDX "$E2E_DIR/new-lower/email.idx" && cmp -s EMAIL.DAT "$E2E_DIR/new-lower/email.dat" ||
  e2e_fail "the imported EMAIL pair is not what import makes on a lower-case board"
rm TARNEX.DAT
printf 's' | "$BUILD_DIR/tarnex" >/dev/null 2>&1 || e2e_fail "tarnex could not create its file"
expect_names "$NEW" DLOAD.IDX DLOAD.DAT EMAIL.IDX EMAIL.DAT ACCOUNT.IDX ACCOUNT.DAT TARNEX.DAT

# --- A mixed-case board: each file found, new files in lower case ---------------
MIXED=$E2E_DIR/mixed
MIXED_NAMES=(DLOAD.IDX dload.dat Email.Idx EMAIL.DAT account.idx ACCOUNT.DAT Tarnex.Dat)
board_as "$MIXED" "${MIXED_NAMES[@]}"
run_all "$MIXED" mixed
same_outputs mixed "$MIXED/dload.dmp"
cd "$MIXED" || e2e_fail "no $MIXED"
"$QUORIN" import dload --from "$OUT/lower.export.dload" --replace >/dev/null ||
  e2e_fail "import --replace failed on the mixed board"
"$QUORIN" config set minimum_age=18 2>/dev/null || e2e_fail "config set failed on the mixed board"
expect_names "$MIXED" "${MIXED_NAMES[@]}" dload.dmp DLOAD.IDX.BAK dload.dat.bak Tarnex.Dat.bak

# --- Two names of one file, for each kind of file -------------------------------
# Every program and subcommand that uses the file refuses, names both, and
# leaves every byte and name of the board as it was.
declare -A USERS=(
  [dload.idx]="dloaddump|check|check dload|export dload|import dload|repair dload|compact dload|report|sample --only dload"
  [email.dat]="maildump|check|check email|export email|import email|repair email|compact email|report|sample --only email"
  [account.idx]="acctinfo|check|check account|export account|import account|repair account|compact account|report|sample --only account|sample"
  [tarnex.dat]="tarnex|config list|config get minimum_age|config set minimum_age=18|config export x.json|config import $OUT/lower.config.json|config diff $E2E_DIR/tarnex.dat"
  [dload.dmp]="dloaddump"
)
for file in dload.idx dload.dat email.idx email.dat account.idx account.dat tarnex.dat dload.dmp; do
  TWINS=$E2E_DIR/twins-$file
  board_as "$TWINS" DLOAD.IDX DLOAD.DAT EMAIL.IDX EMAIL.DAT ACCOUNT.IDX ACCOUNT.DAT TARNEX.DAT
  upper_name=$(echo "$file" | tr a-z A-Z)
  if [ "$file" = dload.dmp ]; then
    cp "$REFERENCE/dload.dmp" "$TWINS/DLOAD.DMP"
  fi
  # The second name holds other bytes, as a copy made on another day would.
  printf 'not the one\r\n' >"$TWINS/$file"
  cd "$TWINS" || e2e_fail "no $TWINS"
  before=$(for f in *; do printf '%s ' "$f"; md5sum <"$f"; done)
  key=$file
  case $file in dload.dat) key=dload.idx ;; email.idx) key=email.dat ;; account.dat) key=account.idx ;; esac
  IFS='|' read -r -a commands <<<"${USERS[$key]}"
  for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    case ${words[0]} in
      dloaddump | maildump | acctinfo | tarnex)
        printf '\n' | "$BUILD_DIR/${words[0]}" >"$OUT/said" 2>&1
        status=$? ;;
      import)
        "$QUORIN" "${words[@]}" --replace --from "$OUT/lower.export.${words[1]}" >"$OUT/said" 2>&1
        status=$? ;;
      *)
        "$QUORIN" "${words[@]}" >"$OUT/said" 2>&1
        status=$? ;;
    esac
    [ "$status" != 0 ] || e2e_fail "$command ran beside $file and $upper_name"
    grep -qF "$upper_name and $file differ only in letter case" "$OUT/said" ||
      e2e_fail "$command beside $file and $upper_name said: $(cat "$OUT/said")"
    grep -qF "remove or rename one" "$OUT/said" || e2e_fail "$command did not say what to do"
    after=$(for f in *; do printf '%s ' "$f"; md5sum <"$f"; done)
    [ "$after" = "$before" ] || e2e_fail "$command beside $file and $upper_name changed the board"
  done
done
e2e_pass
