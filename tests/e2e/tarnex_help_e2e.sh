#!/usr/bin/env bash
# What tarnex adds to the DOS screens, in a real terminal: the help of the
# field under the cursor (Ctrl-G) and of the main menu, each in a pop-up
# that any key closes with the screen back exactly as it was, and on the
# rows below the screen of a taller terminal; a value
# outside its label's range marked once left; the search (/) that opens a
# setting's page at its field; "Quit without saving" asking before it drops
# a kept change; and "Save and exit" keeping tarnex.dat.bak and saying in
# one line what it saved, where a screen stored without an edit changes
# nothing.
source "$(dirname "$0")/lib.sh"
e2e_begin
TARNEX=$BUILD_DIR/tarnex
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"
BOARD=$(cd "$E2E_BOARD" && pwd -P)
cursor() { _e2e_tmux display -p -t "$E2E_SESSION" '#{cursor_y},#{cursor_x}'; }
cursor_is() { [ "$(cursor)" = "$1" ]; }
expect_cursor() {  # expect_cursor ROW,COL
  _e2e_poll 5 cursor_is "$1" || e2e_fail "cursor at $(cursor), expected $1"
}
# The last line printed after the program ended, with a line the terminal
# wrapped joined again.
last_line() {
  _e2e_tmux capture-pane -p -J -t "$E2E_SESSION" -S - -E - | grep -v '^Pane is dead (' |
    grep -v '^$' | tail -1
}
# The screen (with its attributes) and the cursor, to compare before and after.
snapshot() { e2e_screen_attrs; cursor; }

# 1. The main menu's help: where tarnex works; any key closes it.
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
menu=$(snapshot)
e2e_keys C-g
e2e_wait_for "TARNEX Help"
e2e_expect_screen "Board directory: $BOARD"
e2e_expect_screen "tarnex.dat is new: the defaults"
e2e_expect_screen "Ctrl-G  in a form"
e2e_keys x
e2e_wait_gone "TARNEX Help"
[ "$(snapshot)" = "$menu" ] || e2e_fail "the main menu did not come back as it was"

# 1b. A taller terminal: the rows below the screen say the same, and the
# 80 x 25 screen above them is as it was, but for the note of row 23, which
# the rows below stand for.
_e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 30
e2e_wait_row 25 "/: find a setting   Ctrl-G: help"
[ "$(e2e_screen_attrs | head -25 | sed 24d)" = "$(printf '%s\n' "$menu" | head -25 | sed 24d)" ] ||
  e2e_fail "the main menu changed with the rows below it"
[ -z "$(e2e_row 23)" ] || e2e_fail "the note stays beside the rows below: $(e2e_row 23)"
where=$(e2e_screen | sed -n '27,28p' | sed 's/[[:space:]]*$//' | tr '\n' '|')
case "$where" in
  "Board directory: $BOARD - tarnex.dat is new: the defaults|"*) ;;
  "Board directory: $BOARD|tarnex.dat is new: the defaults|") ;;
  *) e2e_fail "where tarnex works is not below the screen: $where" ;;
esac
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_keys Down Down Down Down Down
e2e_wait_row 25 "minimum_age: 0 to 65535   Ctrl-G: help"
e2e_expect_row 26 "Youngest age, in years, allowed to use the system. Default: 18."
e2e_expect_row 24 "     F3 : Restore Field   F4 : Restore All      F5 : Save"
e2e_keys F1
e2e_wait_for "TARNEX Main Menu"
_e2e_tmux resize-window -t "$E2E_SESSION" -x 80 -y 25
e2e_wait_gone "/: find a setting"

# 2. A field's help, on the general screen's minimum age.
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_keys Down Down Down Down Down
expect_cursor 8,30
form=$(snapshot)
e2e_keys C-g
e2e_wait_for "minimum_age"
e2e_expect_screen "Where: General Setup: Minimum age for system access"
e2e_expect_screen "Accepts: 0 to 65535"
e2e_expect_screen "Youngest age, in years, allowed to use the system. Default: 18."
e2e_keys F5  # closes the pop-up, and does not store the form
e2e_wait_gone "minimum_age"
[ "$(snapshot)" = "$form" ] || e2e_fail "the form did not come back as it was"

# 3. 5 for "Allow new callers ? (0=no 1=yes)", then Down: marked beside its
# field; back on it, the mark goes.
e2e_keys Up Up
expect_cursor 5,33
e2e_type 5
e2e_keys Down
e2e_wait_row 5 "Allow new callers ? (0=no 1=yes) 5_!"
e2e_keys Up
e2e_wait_row 5 "Allow new callers ? (0=no 1=yes) 5_"
# Its help says so too.
e2e_keys C-g
e2e_wait_for "Now outside what the label allows (marked !); stored as typed."
e2e_keys x
e2e_wait_gone "Now outside"
e2e_keys F1
e2e_wait_for "TARNEX Main Menu"

# 4. The search opens page 3 of the message folders at folder 40.
e2e_type /
e2e_wait_for "Find a Setting"
e2e_type "subject[40"
e2e_wait_for "folder_subject[40]       Public Message Folders Setup, page 3"
e2e_expect_screen "1 setting: Up/Down to choose, Enter to open"
e2e_keys Enter
e2e_wait_for "Message Base Subjects 33-48"
expect_cursor 12,7
e2e_type "Zed"
e2e_wait_for "40.  Zed"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"

# 5. Quit asks, "n" keeps the edit; Save and exit creates the file and says so.
e2e_keys q
e2e_wait_row 24 "1 setting changed - quit without saving? (y/n)"
e2e_keys n
e2e_wait_gone "quit without saving?"
e2e_expect_screen "TARNEX Main Menu"
e2e_keys s
e2e_expect_status 0
[ "$(last_line)" = "tarnex: created $BOARD/tarnex.dat: the defaults, 1 setting changed" ] ||
  e2e_fail "no summary of the save: $(last_line)"
[ "$(cd "$E2E_BOARD" && ls -A)" = tarnex.dat ] || e2e_fail "files beside a new tarnex.dat"
[ "$(od -An -c -j $((972 + 30 * 39)) -N 4 "$E2E_BOARD/tarnex.dat" | tr -d ' ')" = 'Zed\0' ] ||
  e2e_fail "folder 40 in tarnex.dat: $(od -An -c -j $((972 + 30 * 39)) -N 4 "$E2E_BOARD/tarnex.dat")"

# 6. Texts longer than their fields (a work path of 39 characters, library
# names and a download path of 29): the screens show them cut, F5 alone
# stores them as they were, and the save says that nothing changed.
e2e_stop
put_text() {  # put_text OFFSET TEXT
  printf '%s\0' "$2" | dd of="$E2E_BOARD/tarnex.dat" bs=1 seek="$1" conv=notrunc status=none
}
work='c:\quorin\work\temporary\files\here\x12'
library=Games_and_Amusements_for_DOS_
library2=Second_library_of_the_board_x
path='d:\downloads\extra\library\xy'
[ ${#work} = 39 ] && [ ${#library} = 29 ] && [ ${#library2} = 29 ] && [ ${#path} = 29 ] ||
  e2e_fail "fixture lengths"
put_text 5264 "$work"
put_text $((5504 + 294 * 0)) "$library"
put_text $((5504 + 294 * 1)) "$library2"
put_text 21392 "$path"
chmod 640 "$E2E_BOARD/tarnex.dat"
cp "$E2E_BOARD/tarnex.dat" "$E2E_DIR/before.dat"
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys C-g
e2e_wait_for "tarnex.dat read whole: 22,292 bytes"
e2e_keys x
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_expect_screen "Path to Quorin temp/work files    ${work:0:26}"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
e2e_keys f
e2e_wait_for "FILE LIBRARIES SETUP 1-16"
e2e_keys a
e2e_wait_for "File Library Name :  ${library:0:28}"
e2e_keys NPage
e2e_wait_for "File Library Name :  ${library2:0:28}"
e2e_keys F5
e2e_wait_for "FILE LIBRARIES SETUP 1-16"
e2e_keys r
e2e_wait_for "TARNEX Main Menu"
e2e_keys p
e2e_wait_for "Supplemental Download Paths"
e2e_expect_screen " 1. ${path:0:26}"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
# Stored, but changed nothing: Quit does not ask.
e2e_keys q
e2e_expect_status 0
cmp -s "$E2E_DIR/before.dat" "$E2E_BOARD/tarnex.dat" || e2e_fail "Quit changed tarnex.dat"

e2e_stop
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
e2e_keys s
e2e_expect_status 0
[ "$(last_line)" = "tarnex: saved $BOARD/tarnex.dat: 0 settings changed; the old file is kept as tarnex.dat.bak" ] ||
  e2e_fail "no summary of the save: $(last_line)"
cmp -s "$E2E_DIR/before.dat" "$E2E_BOARD/tarnex.dat" || e2e_fail "a save without an edit changed tarnex.dat"
cmp -s "$E2E_DIR/before.dat" "$E2E_BOARD/tarnex.dat.bak" || e2e_fail "tarnex.dat.bak is not the old file"
[ "$(stat -c %a "$E2E_BOARD/tarnex.dat.bak")" = 640 ] || e2e_fail "the backup's permissions changed"
[ "$(stat -c %a "$E2E_BOARD/tarnex.dat")" = 640 ] || e2e_fail "the file's permissions changed"
e2e_pass
