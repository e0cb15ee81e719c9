#!/usr/bin/env bash
# What the terminal is told: lines on the rows below the 80 x 25 screen of a
# taller terminal, which never touch the screen itself.
source "$(dirname "$0")/lib.sh"
e2e_begin
PROBE=$BUILD_DIR/presenter_probe
[ -x "$PROBE" ] || e2e_fail "not built: $PROBE"

# The probe shows how many rows it has below the screen at every key; a
# resize reaches it on its own time, so the key is sent until it shows.
_rows_are() { e2e_keys x; sleep 0.1; _e2e_row_is 16 "extra rows $1"; }
expect_extra_rows() {
  _e2e_poll 10 _rows_are "$1" || e2e_fail "expected $1 rows below the screen: $(e2e_row 16)"
}

# Rows below the screen: none on 80 x 25; on a taller terminal the lines
# show there, under a screen that stays as it was, and go again when cleared.
e2e_start "$PROBE"
e2e_wait_for "keys: q quits"
expect_extra_rows 0
_e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 30
expect_extra_rows 5
before=$(e2e_screen | head -25)
e2e_keys h
e2e_wait_row 25 "help line one"
e2e_expect_row 26 "help ── two"
e2e_expect_row 27 ""
[ "$(e2e_screen | head -25 | sed 1,16d)" = "$(sed 1,16d <<<"$before")" ] ||
  e2e_fail "the lines below the screen changed the screen"
e2e_keys c
e2e_wait_row 25 ""
e2e_expect_row 26 ""
# A resize keeps the lines, and only as many as there are rows are shown.
e2e_keys h
e2e_wait_row 25 "help line one"
_e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 26
expect_extra_rows 1
e2e_expect_row 25 "help line one"
e2e_keys q
e2e_expect_status 0
final=$(e2e_final_screen)
grep -qF "help line" <<<"$final" && e2e_fail "the last screen printed the lines below it: $final"

e2e_pass
