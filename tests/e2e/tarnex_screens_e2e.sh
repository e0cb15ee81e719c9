#!/usr/bin/env bash
# tarnex's setup screens in a real terminal: the general screen edits the
# sysop ID, the modem screen shows and edits a line's I/O address in
# hexadecimal, both reach tarnex.dat through "Save and exit"; the
# message-folder pages turn with PgDn and PgUp and stop at either end; on
# the terminal, a note beside each legend says that Esc quits too.
source "$(dirname "$0")/lib.sh"
e2e_begin
TARNEX=$BUILD_DIR/tarnex
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"

# row COL TEXT [COL TEXT ...]: a screen row with each TEXT starting at COL,
# blanks between, trailing blanks cut as e2e_row gives them.
row() {
  local line="" col text
  while [ $# -gt 0 ]; do
    col=$1 text=$2
    shift 2
    while [ ${#line} -lt "$col" ]; do line+=" "; done
    line+=$text
  done
  printf '%s' "${line%"${line##*[! ]}"}"
}
underscores() { local out="" i; for ((i = 0; i < $1; i++)); do out+=_; done; printf '%s' "$out"; }
file_bytes() {  # file_bytes OFFSET COUNT: hexadecimal bytes of tarnex.dat
  od -An -tx1 -j "$1" -N "$2" "$E2E_BOARD/tarnex.dat" | tr -d ' \n'
}
# 1. No tarnex.dat: change the sysop ID and line 0's address, then save.
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_expect_row 2 "$(row 0 "SYSOP Account ID " 18 "sysop$(underscores 25)" 50 "Account Number Prefix " 73 "___")"
e2e_keys F2
e2e_type "captain"
e2e_wait_row 2 "$(row 0 "SYSOP Account ID " 18 "captain$(underscores 23)" 50 "Account Number Prefix " 73 "___")"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"

e2e_keys h
e2e_wait_for "Modem Configuration"
init="ATE0 M0 S0=1 S2=1 V0 X4 &C1 &D2"
e2e_expect_row 3 "$(row 3 "0." 9 "3f8_" 15 "1" 23 "2400_" 30 "$init$(underscores 8)" 72 "0")"
e2e_expect_row 4 "$(row 3 "1." 9 "2f8_" 15 "1" 23 "2400_" 30 "$init$(underscores 8)" 72 "0")"
e2e_expect_row 7 "$(row 3 "4." 9 "0___" 15 "1" 23 "2400_" 30 "$init$(underscores 8)" 72 "0")"
e2e_keys F2
e2e_type "2E8"
e2e_wait_row 3 "$(row 3 "0." 9 "2E8_" 15 "1" 23 "2400_" 30 "$init$(underscores 8)" 72 "0")"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"

e2e_keys s
e2e_expect_status 0
[ "$(file_bytes 0 8)" = "6361707461696e00" ] || e2e_fail "sysop ID in tarnex.dat: $(file_bytes 0 8)"
[ "$(file_bytes 740 4)" = "e802f802" ] || e2e_fail "line addresses in tarnex.dat: $(file_bytes 740 4)"

# 2. The saved file: the new ID is shown, and the folder pages turn.
e2e_stop
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_expect_screen "SYSOP Account ID  captain___"
e2e_keys F1
e2e_wait_for "TARNEX Main Menu"

e2e_keys 1
e2e_wait_for "Message Base Subjects 1-16"
e2e_expect_row 3 "$(row 7 "Message Base Subject               Moderator")"
e2e_expect_row 5 "$(row 2 " 1." 7 "Public Messages$(underscores 15)" 42 "$(underscores 30)")"
e2e_expect_row 14 "$(row 2 "10." 7 "Misc. Ramblings$(underscores 15)" 42 "$(underscores 30)")"
e2e_expect_row 22 "     F1 : Quit            F2 : Del to EOL       PgDn- Next Page       Esc : Quit"
e2e_keys NPage
e2e_wait_for "Message Base Subjects 17-32"
e2e_expect_row 5 "$(row 2 "17." 7 "$(underscores 30)" 42 "$(underscores 30)")"
e2e_expect_row 22 "     F1 : Quit            F2 : Del to EOL       PgUp/PgDn       Esc : Quit"
e2e_keys NPage
e2e_wait_for "Message Base Subjects 33-48"
e2e_keys NPage
e2e_wait_for "Message Base Subjects 49-64"
e2e_expect_row 20 "$(row 2 "64." 7 "$(underscores 30)" 42 "$(underscores 30)")"
e2e_expect_row 22 "     F1 : Quit            F2 : Del to EOL       PgUp - Prev Page      Esc : Quit"
# PgDn on the last page shows it again.
e2e_keys NPage
sleep 0.3
e2e_wait_for "Message Base Subjects 49-64"
e2e_keys PPage
e2e_wait_for "Message Base Subjects 33-48"
e2e_keys PPage PPage
e2e_wait_for "Message Base Subjects 1-16"
e2e_keys PPage
sleep 0.3
e2e_wait_for "Message Base Subjects 1-16"
e2e_keys F1
e2e_wait_for "TARNEX Main Menu"
e2e_keys q
e2e_expect_status 0

e2e_pass
