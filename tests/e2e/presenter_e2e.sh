#!/usr/bin/env bash
# The terminal presenter in a real terminal: glyphs, colours, keys as DOS
# codes, line input with echo, the last screen after exit, Ctrl-C, resize.
source "$(dirname "$0")/lib.sh"
e2e_begin
PROBE=$BUILD_DIR/presenter_probe
[ -x "$PROBE" ] || e2e_fail "not built: $PROBE"

e2e_start "$PROBE"
e2e_wait_for "keys: q quits"
e2e_expect_row 0 "╔════╗"
e2e_expect_row 1 "║box ║"
e2e_expect_row 3 "glyphs:☺←⌂█░"
e2e_expect_row 24 "$(printf '%60s' '')last row corner ███"
# 1Eh is bright yellow on blue: BIOS colour 14 is ANSI 11, BIOS 1 is ANSI 4.
colour_row=$(e2e_screen_attrs | sed -n 5p)
grep -qE $'\e\\[(93|38;5;11)m\e\\[44mYELLOW|\e\\[44m\e\\[(93|38;5;11)mYELLOW|\e\\[(93|38;5;11);44mYELLOW' \
  <<<"$colour_row" || e2e_fail "row 4 should be bright yellow on blue: $(cat -v <<<"$colour_row")"

# Each key shows as the code a DOS program reads.
count=0
expect_key() {  # expect_key TMUX-KEY TEXT
  count=$((count + 1))
  if [ "$1" = Escape ]; then e2e_escape; else e2e_keys "$1"; fi
  e2e_wait_row 8 "key $count: $2"
}
expect_key F1 "extended 59"
expect_key F5 "extended 63"
expect_key F10 "extended 68"
expect_key Home "extended 71"
expect_key Up "extended 72"
expect_key PPage "extended 73"
expect_key Left "extended 75"
expect_key Right "extended 77"
expect_key End "extended 79"
expect_key Down "extended 80"
expect_key NPage "extended 81"
expect_key IC "extended 82"
expect_key DC "extended 83"
expect_key BSpace "plain 8"
expect_key Enter "plain 13"
expect_key Tab "plain 9"
expect_key Escape "plain 27"
expect_key a "plain 97"
expect_key Escape "plain 27"
expect_key F2 "extended 60"

# A line is echoed at the cursor as it is typed, with Backspace.
e2e_keys l
e2e_wait_for "Line?"
e2e_type "hellx"
e2e_wait_for "Line? hellx"
e2e_keys BSpace
e2e_type "o wörld"
e2e_keys Enter
e2e_wait_row 12 "line 11 [hello wörld]"
e2e_expect_row 10 "Line? hello wörld"
count=$((count + 1))

# A smaller terminal gets a message; the screen comes back when it grows.
_e2e_tmux resize-window -t "$E2E_SESSION" -x 60 -y 20
e2e_wait_for "at least 80 x 25"
_e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 25
e2e_wait_for "keys: q quits"
e2e_expect_row 0 "╔════╗"

e2e_keys q
e2e_expect_status 0
final=$(e2e_final_screen)
grep -qF "probe finished" <<<"$final" || e2e_fail "last screen not printed: $final"
grep -qF "╚════╝" <<<"$final" || e2e_fail "last screen lacks the box: $final"

# Ctrl-C ends the program at once, restores the terminal and keeps the screen.
e2e_stop
e2e_start "$PROBE"
e2e_wait_for "keys: q quits"
e2e_keys C-c
e2e_expect_status 130
e2e_final_screen | grep -qF "keys: q quits" || e2e_fail "no last screen after Ctrl-C"

# Without a terminal nothing is drawn; keys come from standard input and the
# last screen is printed at the end.
out=$(printf 'x\033[B\033OP\033[1~\033\177lwith\tbytes\r\nq' | "$PROBE")
grep -qF "p120 e80 e59 e71 p27 p8 p108" <<<"$out" || e2e_fail "piped keys not decoded: $out"
grep -qF "line 10 [with○bytes]" <<<"$out" || e2e_fail "piped line not read: $out"
grep -qF "probe finished" <<<"$out" || e2e_fail "no last screen when piped: $out"
e2e_pass
