#!/usr/bin/env bash
# While the terminal is smaller than 80 x 25 the programs show only the
# request to enlarge it, and the keys typed then are not carried out: the
# screen comes back exactly as it was, and what was typed blind never
# reaches a file. Ctrl-C still ends the program.
source "$(dirname "$0")/lib.sh"
e2e_begin
TARNEX=$BUILD_DIR/tarnex
ACCTINFO=$BUILD_DIR/acctinfo
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"
[ -x "$ACCTINFO" ] || e2e_fail "not built: $ACCTINFO"
SMALL="Please make the terminal at least 80 x 25."

shrink() {
  _e2e_tmux resize-window -t "$E2E_SESSION" -x 79 -y 24
  e2e_wait_for "$SMALL"
}
grow() {
  _e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 25
  e2e_wait_gone "$SMALL"
}
# Keys typed blind have no screen to show their effect on: give the program
# the time to read (and drop) them before the terminal grows again.
settle() { sleep 0.5; }

# 1. tarnex: "g" would open General Setup, and a new sysop ID with F5 would
# be stored there; neither happens. "Save and exit" then writes the defaults.
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
before=$(e2e_screen_attrs)
shrink
e2e_keys g
settle
e2e_keys F2
e2e_type "hacked"
e2e_keys F5
settle
e2e_expect_screen "$SMALL"
grow
e2e_wait_for "TARNEX Main Menu"
[ "$(e2e_screen_attrs)" = "$before" ] || e2e_fail "the main menu did not come back as it was"
e2e_keys s
e2e_expect_status 0
[ "$(head -c 6 "$E2E_BOARD/tarnex.dat" | tr '\0' '|')" = "sysop|" ] ||
  e2e_fail "tarnex.dat got a sysop ID typed while the terminal was too small"

# 2. Ctrl-C still ends tarnex while the terminal is too small.
e2e_stop
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
shrink
e2e_keys C-c
e2e_expect_status 130

# 3. acctinfo: a file name typed at the first question while the terminal
# is too small is not taken; the question waits, unanswered, as it was.
e2e_stop
e2e_make_database account 5 3
e2e_start "$ACCTINFO"
e2e_wait_for "Output file name ?"
before=$(e2e_screen_attrs)
shrink
e2e_type "blind.txt"
e2e_keys Enter
settle
grow
e2e_wait_for "Output file name ?"
[ "$(e2e_screen_attrs)" = "$before" ] || e2e_fail "the question did not come back as it was"
e2e_line "seen.txt"
e2e_wait_for "Separate fields with"
e2e_line "c"
e2e_wait_for "Choose next field"
e2e_line "1"
e2e_line "0"
e2e_wait_for "Set LOGONS and ACCESS TIME to zero ? (y/n)"
e2e_line "n"
e2e_expect_status 0
[ -f "$E2E_BOARD/seen.txt" ] || e2e_fail "the export was not written to the name typed after"
[ ! -e "$E2E_BOARD/blind.txt" ] || e2e_fail "the name typed blind was taken"
e2e_pass
