#!/usr/bin/env bash
# acctinfo in a real terminal: the sysop types the file name, a wrong and
# then a right separator, three fields and the reset; the export holds the
# counts from before the reset, and a second run finds them reset. Then an
# export with the reset onto a full file system: nothing is reset.
source "$(dirname "$0")/lib.sh"
e2e_begin
ACCTINFO=$BUILD_DIR/acctinfo
[ -x "$ACCTINFO" ] || e2e_fail "not built: $ACCTINFO"
e2e_make_database account 50 7

e2e_start "$ACCTINFO"
e2e_wait_for "QUORIN BBS Account Information Utility"
e2e_expect_row 3 "          Output file name ?"
e2e_line "export.txt"
e2e_wait_for "Separate fields with (T)ab (S)pace (C)omma or (P)ipe?"
# The answer is echoed at the cursor, column 65; a wrong one is wiped when
# the question is asked again.
e2e_type "x"
e2e_wait_row 5 "          Separate fields with (T)ab (S)pace (C)omma or (P)ipe?  x"
e2e_keys Enter
e2e_wait_row 5 "          Separate fields with (T)ab (S)pace (C)omma or (P)ipe?"
e2e_line "c"
e2e_wait_for "Choose next field"
e2e_expect_row 4 "     1. Name                2. Real Name           3. Street Address"
e2e_expect_row 11 "    22. Birthday           23. Account Number     24. Comment"
e2e_expect_row 14 "Fields chosen so far :"
e2e_line "1"
e2e_wait_row 15 "    name,"
e2e_line "13"
e2e_wait_row 15 "    name, totlogon,"
e2e_line "12"
e2e_wait_row 15 "    name, totlogon, #logons,"
e2e_line "0"
e2e_wait_for "Set LOGONS and ACCESS TIME to zero ? (y/n)"
e2e_line "y"
e2e_expect_status 0
e2e_final_screen | grep -q "Extracting Information for Account" ||
  e2e_fail "the last screen was not left readable"

EXPORT=$E2E_BOARD/export.txt
[ -f "$EXPORT" ] || e2e_fail "no export file"
lines=$(wc -l <"$EXPORT")
[ "$lines" -gt 0 ] || e2e_fail "the export is empty"
# Every line: name, total logons (not 0), logons this month; CR LF ends.
bad=$(grep -cvE $'^[^,]+,[1-9][0-9]*,-?[0-9]+\r$' "$EXPORT")
[ "$bad" = 0 ] || e2e_fail "$bad malformed export lines: $(head -3 "$EXPORT" | cat -A)"
# The counts from before the reset: some account had logged on this month.
cut -d, -f3 "$EXPORT" | tr -d '\r' | grep -qv '^0$' ||
  e2e_fail "the export shows no monthly logons: exported after the reset?"

# A second run: pipe-separated monthly logons and time, no reset. The same
# accounts are exported, all with zero counts now.
e2e_stop
e2e_start "$ACCTINFO"
e2e_wait_for "Output file name ?"
e2e_line "again.txt"
e2e_wait_for "Separate fields with"
e2e_line "P"
e2e_wait_for "Choose next field"
e2e_line "12"
e2e_wait_row 15 "    #logons,"
e2e_line "14"
e2e_wait_row 15 "    #logons, logtime,"
e2e_line "zero"  # not a number: ends the choosing
e2e_wait_for "Set LOGONS and ACCESS TIME to zero ? (y/n)"
e2e_line "n"
e2e_expect_status 0
AGAIN=$E2E_BOARD/again.txt
[ "$(wc -l <"$AGAIN")" = "$lines" ] || e2e_fail "second export has $(wc -l <"$AGAIN") lines, not $lines"
bad=$(grep -cv $'^0|0\r$' "$AGAIN")
[ "$bad" = 0 ] || e2e_fail "$bad accounts were not reset: $(head -3 "$AGAIN" | cat -A)"

# A full file system: a small tmpfs where this test may mount one (as
# root), /dev/full otherwise, which takes every write as a full disk does.
# The export cannot be written, so not one month may be zeroed.
e2e_stop
e2e_make_database account 50 7 --replace
cp "$E2E_BOARD/account.dat" "$E2E_DIR/account.dat.before"
cp "$E2E_BOARD/account.idx" "$E2E_DIR/account.idx.before"
FULL=/dev/full
SMALL=$E2E_DIR/small
if [ "$(id -u)" = 0 ] && [ ${#SMALL} -lt 60 ] && mkdir "$SMALL" &&
  mount -t tmpfs -o size=4k tmpfs "$SMALL" 2>/dev/null; then
  trap 'umount "$SMALL" 2>/dev/null; _e2e_cleanup' EXIT
  FULL=$SMALL/export.txt
  # Last month's export, which a failed run must leave as it was.
  printf 'last month\r\n' >"$FULL"
fi
e2e_start "$ACCTINFO"
e2e_wait_for "Output file name ?"
e2e_line "$FULL"
e2e_wait_for "Separate fields with"
e2e_line "c"
e2e_wait_for "Choose next field"
# About 250 bytes a line, 50 lines: more than the file system holds.
for field in 1 2 3 4 8 18 24; do e2e_line "$field"; done
e2e_line "0"
e2e_wait_for "Set LOGONS and ACCESS TIME to zero ? (y/n)"
e2e_line "y"
e2e_expect_status 1
e2e_final_screen | grep -qF "Error writing text file $FULL" ||
  e2e_fail "the failed export was not reported"
e2e_final_screen | grep -qF "LOGONS and ACCESS TIME not reset: the export is not complete" ||
  e2e_fail "the skipped reset was not reported"
cmp -s "$E2E_BOARD/account.dat" "$E2E_DIR/account.dat.before" ||
  e2e_fail "account.dat changed although the export failed ($FULL)"
cmp -s "$E2E_BOARD/account.idx" "$E2E_DIR/account.idx.before" ||
  e2e_fail "account.idx changed although the export failed ($FULL)"
if [ "$FULL" != /dev/full ]; then
  [ "$(cat "$FULL")" = $'last month\r' ] || e2e_fail "the old export was not kept: $(head -c 80 "$FULL" | cat -A)"
  [ "$(ls -A "$SMALL")" = export.txt ] || e2e_fail "left behind on the full file system: $(ls -A "$SMALL")"
fi
e2e_pass
