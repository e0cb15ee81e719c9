#!/usr/bin/env bash
# The first minutes in tarnex, in the terminals sysops open it in: at 80 x 25
# the main menu says on a row it leaves blank that / finds a setting and
# Ctrl-G explains a field, and a form's legend says that Esc leaves it as
# F1 does, none of it in the DOS screen's bytes; at 80 x 24 tarnex works,
# says once that the terminal is one row short, and leaves a blank row out;
# so does acctinfo.
source "$(dirname "$0")/lib.sh"
e2e_begin
TARNEX=$BUILD_DIR/tarnex
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"
HINT="/ finds a setting    Ctrl-G explains a field"
SHORT="The terminal is one row short of 25: a blank row of the screen is left out."
cursor_row() { _e2e_tmux display -p -t "$E2E_SESSION" '#{cursor_y}'; }

# 1. 80 x 25: the hint on row 23 of the main menu; in General Setup the
# legend's row says Esc, and Esc leaves without storing what was typed.
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_wait_row 23 "                  $HINT"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_wait_for "F1 : Quit            F2 : Del to EOL       Esc : Quit"
e2e_expect_screen "F3 : Restore Field"
e2e_keys F2
e2e_type "typed"
e2e_escape
e2e_wait_for "TARNEX Main Menu"
e2e_keys s
e2e_expect_status 0
[ "$(head -c 6 "$E2E_BOARD/tarnex.dat" | tr '\0' '|')" = "sysop|" ] ||
  e2e_fail "Esc stored what was typed: $(head -c 32 "$E2E_BOARD/tarnex.dat" | tr '\0' '|')"
# The last screen is the DOS screen's bytes: no hint there.
e2e_final_screen | grep -qF "$HINT" && e2e_fail "the hint got into the screen's bytes"

# 2. A taller terminal says it in the rows below: not on the screen.
e2e_stop
E2E_ROWS=30 e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_wait_row 25 "/: find a setting   Ctrl-G: help"
[ -z "$(e2e_row 23)" ] || e2e_fail "row 23 of a taller terminal: $(e2e_row 23)"
e2e_keys q
e2e_expect_status 0

# 3. 80 x 24: the main menu whole, with the notice on the first draw until
# a key comes; a form with its title, legend and cursor; a save.
e2e_stop
E2E_ROWS=24 e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_expect_screen "$SHORT"
e2e_expect_screen "S. Save and exit"
e2e_expect_screen "$HINT"
_e2e_has "Please make" && e2e_fail "24 rows taken as too small"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_wait_gone "$SHORT"
e2e_expect_screen "F1 : Quit            F2 : Del to EOL"
e2e_expect_screen "F3 : Restore Field   F4 : Restore All      F5 : Save"
[ "$(e2e_row 2 | cut -c1-23)" = "SYSOP Account ID  sysop" ] || e2e_fail "row 2: $(e2e_row 2)"
[ "$(cursor_row)" = 2 ] || e2e_fail "the cursor is on row $(cursor_row), not the sysop ID's"
e2e_keys F2
e2e_type "short"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
_e2e_has "$SHORT" && e2e_fail "the notice came back"
e2e_keys s
e2e_expect_status 0
[ "$(head -c 6 "$E2E_BOARD/tarnex.dat" | tr '\0' '|')" = "short|" ] || e2e_fail "not saved at 24 rows"

# 4. acctinfo, full-screen too, works at 80 x 24 the same way.
e2e_stop
e2e_make_database account 5 3
E2E_ROWS=24 e2e_start "$BUILD_DIR/acctinfo"
e2e_wait_for "Output file name ?"
e2e_expect_screen "$SHORT"
e2e_line "short.txt"
e2e_wait_for "Separate fields with"
e2e_wait_gone "$SHORT"
e2e_line "c"
e2e_wait_for "Choose next field"
e2e_line "1"
e2e_line "0"
e2e_wait_for "Set LOGONS and ACCESS TIME to zero ? (y/n)"
e2e_line "n"
e2e_expect_status 0
[ -s "$E2E_BOARD/short.txt" ] || e2e_fail "acctinfo wrote no export at 24 rows"
e2e_pass
