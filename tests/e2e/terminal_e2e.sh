#!/usr/bin/env bash
# What the terminal is told, and what it tells: a terminal that cannot show
# the screen is refused in one line before anything is drawn; a locale that
# is not UTF-8 gets the terminal's own line drawing and readable stand-ins;
# NO_COLOR gives the monochrome look; a taller terminal shows lines below the
# 80 x 25 screen, which never touch the screen itself.
source "$(dirname "$0")/lib.sh"
e2e_begin
PROBE=$BUILD_DIR/presenter_probe
TARNEX=$BUILD_DIR/tarnex
[ -x "$PROBE" ] || e2e_fail "not built: $PROBE"
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"

# Anything but printable ASCII on the screen (tmux shows the terminal's
# line-drawing characters by their VT100 letters).
_not_ascii() { e2e_screen | LC_ALL=C grep -q '[^ -~]'; }
# Any colour in the screen's attributes: a foreground or background of the
# 8, 16 or 256 colours.
_coloured() { e2e_screen_attrs | grep -qE $'\e\\[([349]|10)[0-7]m|\e\\[[34]8;'; }

# A terminal without cursor addressing, or one terminfo does not know: one
# line on standard error, status 1, nothing drawn.
for type in dumb no-such-terminal; do
  e2e_stop
  e2e_start env TERM=$type "$PROBE"
  e2e_expect_status 1
  # -J joins the line where the terminal wrapped it.
  said=$(_e2e_tmux capture-pane -p -J -S - -E - -t "$E2E_SESSION" | grep -v '^Pane is dead (' | grep -v '^$')
  case $type in
    dumb) want='presenter_probe: the terminal type "dumb" cannot move the cursor, which the screen needs; set TERM to the terminal'"'"'s type' ;;
    *) want='presenter_probe: the terminal type "no-such-terminal" is not known here, so the screen cannot be shown; set TERM to the terminal'"'"'s type' ;;
  esac
  [ "$said" = "$want" ] || e2e_fail "TERM=$type: expected only the line: $want; got: $said"
done

# The programs themselves refuse such a terminal before they draw or read.
for program in tarnex acctinfo; do
  e2e_stop
  e2e_start env TERM=dumb "$BUILD_DIR/$program"
  e2e_expect_status 1
  said=$(_e2e_tmux capture-pane -p -J -S - -E - -t "$E2E_SESSION" | grep -v '^Pane is dead (' | grep -v '^$')
  want="$program: the terminal type \"dumb\" cannot move the cursor, which the screen needs; set TERM to the terminal's type"
  [ "$said" = "$want" ] || e2e_fail "$program with TERM=dumb: expected only the line: $want; got: $said"
done

# A locale that is not UTF-8: boxes and blocks in the terminal's line-drawing
# set, the other glyphs as ASCII stand-ins, no UTF-8 byte anywhere; the last
# screen is printed in stand-ins too.
e2e_stop
e2e_start env LANG=C "$PROBE"
e2e_wait_for "keys: q quits"
_not_ascii && e2e_fail "LANG=C: bytes that are not ASCII on the screen"
e2e_screen_attrs | head -1 | grep -qF $'\x0elqqqqk\x0f' ||
  e2e_fail "LANG=C: the box is not drawn in the line-drawing set: $(e2e_screen_attrs | head -1 | cat -v)"
e2e_expect_row 3 "glyphs:o<^0a"
e2e_keys q
e2e_expect_status 0
final=$(e2e_final_screen)
grep -qxF "+====+" <<<"$final" && grep -qxF "|box |" <<<"$final" ||
  e2e_fail "LANG=C: the last screen is not in stand-ins: $final"
LC_ALL=C grep -q '[^ -~]' <<<"$final" && e2e_fail "LANG=C: the last screen is not ASCII: $final"

# tarnex in that locale: its menu frame in line drawing, its texts as they are.
e2e_stop
e2e_start env LANG=C "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
_not_ascii && e2e_fail "tarnex, LANG=C: bytes that are not ASCII on the screen"
e2e_screen_attrs | sed -n 5p | grep -qF $'\x0e0000' ||
  e2e_fail "tarnex, LANG=C: the menu frame is not in line drawing: $(e2e_screen_attrs | sed -n 5p | cat -v)"
e2e_expect_screen "G. General Setup"
e2e_keys q
e2e_expect_status 0

# NO_COLOR (any value but empty) gives the monochrome look: no colour at all,
# the menu bar in reverse; an empty NO_COLOR changes nothing.
e2e_stop
e2e_start env NO_COLOR=1 "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
_coloured && e2e_fail "NO_COLOR: colours on the screen: $(e2e_screen_attrs | sed -n 8p | cat -v)"
e2e_screen_attrs | grep -qF $'\e[7m' || e2e_fail "NO_COLOR: no reverse bar"
e2e_keys q
e2e_expect_status 0
e2e_stop
e2e_start env NO_COLOR= "$PROBE"
e2e_wait_for "keys: q quits"
_coloured || e2e_fail "an empty NO_COLOR took the colours away"
e2e_keys q
e2e_expect_status 0
e2e_stop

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
