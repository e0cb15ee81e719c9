#!/usr/bin/env bash
# tarnex in a real terminal: the main menu in its solid frame, Esc, the
# file-library sub-menu and back, and the two ways out with what they leave
# on the disk.
source "$(dirname "$0")/lib.sh"
e2e_begin
TARNEX=$BUILD_DIR/tarnex
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"

repeat() {  # repeat TEXT COUNT
  local out="" i
  for ((i = 0; i < $2; i++)); do out+=$1; done
  printf '%s' "$out"
}
pad=$(repeat ' ' 22)
framed() { printf '%s█%-36s█' "$pad" "$1"; }  # a row inside the 36-wide box
board_files() { (cd "$E2E_BOARD" && ls -A); }
# The exit status is taken from a small wrapper rather than from tmux,
# which can report a dead pane before it knows the status.
start_tarnex() {
  rm -f "$E2E_DIR/status"
  e2e_start bash -c '"$0"; echo $? >"$1"' "$TARNEX" "$E2E_DIR/status"
}
expect_exit_status() {  # expect_exit_status N
  local tries=200
  while [ ! -s "$E2E_DIR/status" ] && [ "$tries" -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  [ -s "$E2E_DIR/status" ] || e2e_fail "tarnex did not end"
  local status
  status=$(cat "$E2E_DIR/status")
  [ "$status" = "$1" ] || e2e_fail "exit status $status, expected $1"
  tries=200
  while [ "$(_e2e_tmux display -p -t "$E2E_SESSION" '#{pane_dead}')" != 1 ] && [ "$tries" -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
}
# bar_on_row N: "COL|TEXT" of the run of row N drawn black on white (the
# menu bar), COL counted in characters; "|" alone when the row has none.
bar_on_row() {
  local LC_ALL=C.UTF-8 line before text
  line=$(e2e_screen_attrs | sed -n "$(($1 + 1))p")
  text=$(printf '%s' "$line" | sed -n 's/.*\x1b\[\(30;\)\{0,1\}47m\([^\x1b]*\).*/\2/p')
  before=$(printf '%s' "$line" | sed -e 's/\x1b\[\(30;\)\{0,1\}47m.*//' -e 's/\x1b\[[0-9;]*m//g')
  [ -n "$text" ] || before=""
  printf '%s|%s' "${#before}" "$text"
}
expect_bar() {  # expect_bar ROW TEXT: the bar on ROW, at column 24, 34 wide
  local want
  want=$(printf '24|%-34s' "$2")
  _e2e_poll 5 eval '[ "$(bar_on_row '"$1"')" = "$want" ]' ||
    e2e_fail "bar on row $1 should be [$want], it is [$(bar_on_row "$1")]"
}
restart() {  # the next run on a tmux server of its own
  _e2e_tmux kill-server >/dev/null 2>&1
  E2E_SOCKET=$E2E_SOCKET-next
}

# 1. No tarnex.dat: the menu, Esc, F then R, and Q writes nothing.
start_tarnex
e2e_wait_for "TARNEX Main Menu"
e2e_expect_row 4 "$pad█$(repeat ▀ 36)█"
e2e_expect_row 5 "$(framed "         TARNEX Main Menu")"
e2e_expect_row 6 "$pad█$(repeat ─ 36)█"
e2e_expect_row 7 "$(framed "  G. General Setup")"
e2e_expect_row 12 "$(framed "  1. Public Message Folders Setup")"
e2e_expect_row 13 "$(framed "  F. File Libraries Setup  1-16")"
e2e_expect_row 20 "$(framed "  S. Save and exit")"
e2e_expect_row 21 "$pad█$(repeat ▄ 36)█"
e2e_expect_row 22 ""
# The bar: from column L + 2, padded to the widest entry + 5, and it wraps.
expect_bar 7 " G. General Setup"
e2e_keys Down
expect_bar 8 " N. New Caller Permissions"
[ "$(bar_on_row 7)" = "0|" ] || e2e_fail "the bar stayed on row 7: $(bar_on_row 7)"
e2e_keys Up Up
expect_bar 20 " S. Save and exit"
e2e_keys Down
expect_bar 7 " G. General Setup"
e2e_keys End
expect_bar 20 " S. Save and exit"
e2e_keys Home
expect_bar 7 " G. General Setup"

e2e_escape
sleep 0.3
e2e_wait_for "TARNEX Main Menu"
e2e_expect_row 7 "$(framed "  G. General Setup")"

e2e_keys f
e2e_wait_for "FILE LIBRARIES SETUP 1-16"
e2e_expect_screen "A. "
e2e_expect_screen "P. "
e2e_expect_screen "R. Return to Main Menu"
e2e_keys r
e2e_wait_for "TARNEX Main Menu"
e2e_wait_gone "FILE LIBRARIES SETUP 1-16"

e2e_keys i
e2e_wait_for "FILE LIBRARIES SETUP 17-32"
e2e_escape
e2e_wait_for "TARNEX Main Menu"

e2e_keys q
expect_exit_status 0
[ -z "$(board_files)" ] || e2e_fail "Quit without saving left files: $(board_files)"
e2e_final_screen | grep -qF "TARNEX Main Menu" || e2e_fail "the last screen is not kept"

# 2. An existing tarnex.dat stays byte for byte as it was after Q.
restart
head -c 22292 /dev/urandom >"$E2E_DIR/original.dat"
cp "$E2E_DIR/original.dat" "$E2E_BOARD/tarnex.dat"
start_tarnex
e2e_wait_for "TARNEX Main Menu"
e2e_keys Q
expect_exit_status 0
cmp -s "$E2E_DIR/original.dat" "$E2E_BOARD/tarnex.dat" || e2e_fail "Quit without saving changed tarnex.dat"
[ "$(board_files)" = "tarnex.dat" ] || e2e_fail "unexpected files: $(board_files)"

# 3. Save and exit writes the whole file, and nothing else stays behind.
restart
rm -f "$E2E_BOARD/tarnex.dat"
start_tarnex
e2e_wait_for "TARNEX Main Menu"
e2e_keys s
expect_exit_status 0
[ "$(board_files)" = "tarnex.dat" ] || e2e_fail "unexpected files: $(board_files)"
size=$(stat -c %s "$E2E_BOARD/tarnex.dat")
[ "$size" = 22292 ] || e2e_fail "tarnex.dat has $size bytes, expected 22292"
[ "$(head -c 5 "$E2E_BOARD/tarnex.dat")" = sysop ] || e2e_fail "tarnex.dat does not start with the sysop ID"

# 4. A save that cannot be done says why, keeps the old file, and goes back
# to the main menu (a file-size limit below the file's size: the write
# fails, it does not end the program). Quitting then ends with status 1.
restart
cp "$E2E_DIR/original.dat" "$E2E_BOARD/tarnex.dat"
rm -f "$E2E_DIR/status"
e2e_start bash -c 'ulimit -f 10; "$0"; echo $? >"$1"' "$TARNEX" "$E2E_DIR/status"
e2e_wait_for "TARNEX Main Menu"
e2e_keys s
e2e_wait_for "Could not save tarnex.dat: write failed: File too large"
e2e_expect_screen " - press a key"
cmp -s "$E2E_DIR/original.dat" "$E2E_BOARD/tarnex.dat" || e2e_fail "a failed save changed tarnex.dat"
[ "$(board_files)" = "tarnex.dat" ] || e2e_fail "a failed save left files: $(board_files)"
e2e_keys x
e2e_wait_gone "Could not save"
e2e_expect_screen "TARNEX Main Menu"
e2e_keys q
expect_exit_status 1
cmp -s "$E2E_DIR/original.dat" "$E2E_BOARD/tarnex.dat" || e2e_fail "tarnex.dat changed"

e2e_pass
