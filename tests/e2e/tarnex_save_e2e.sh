#!/usr/bin/env bash
# tarnex's "Save and exit" beside other programs: a tarnex.dat that cannot
# be read stops tarnex before it draws; a save through a symbolic link
# keeps the link; what another program wrote since start-up is kept, but
# for a setting both changed, which the sysop is asked about.
source "$(dirname "$0")/lib.sh"
e2e_begin
TARNEX=$BUILD_DIR/tarnex
[ -x "$TARNEX" ] || e2e_fail "not built: $TARNEX"
board_files() { (cd "$E2E_BOARD" && ls -A); }
sysop_id() { head -c 32 "$1" | tr '\0' '\n' | head -1; }
# The defaults with another sysop ID: what "another program" writes.
make_file() {  # make_file PATH SYSOP-ID
  head -c 22292 /dev/zero >"$1"
  printf '%s' "$2" | dd of="$1" conv=notrunc status=none
}

# 1. tarnex.dat is a folder, then a FIFO: refused at once, nothing drawn,
# status 1, and the thing itself left as it was.
for kind in folder fifo; do
  e2e_stop
  rm -rf "$E2E_BOARD/tarnex.dat"
  if [ $kind = folder ]; then mkdir "$E2E_BOARD/tarnex.dat"; else mkfifo "$E2E_BOARD/tarnex.dat"; fi
  e2e_start "$TARNEX"
  e2e_expect_status 1 # (a FIFO that blocked the open would time out here)
  e2e_final_screen | grep -qxF "tarnex: tarnex.dat cannot be read: not a regular file" ||
    e2e_fail "no message for a $kind: $(e2e_final_screen)"
  e2e_final_screen | grep -qF "Main Menu" && e2e_fail "the menu was drawn for a $kind"
  [ $kind = folder ] && { [ -d "$E2E_BOARD/tarnex.dat" ] || e2e_fail "the folder was replaced"; }
  [ $kind = fifo ] && { [ -p "$E2E_BOARD/tarnex.dat" ] || e2e_fail "the FIFO was replaced"; }
done
rm -rf "$E2E_BOARD/tarnex.dat"

# 2. tarnex.dat is a link to the host's file: the edit reaches that file and
# the link stays a link.
e2e_stop
mkdir "$E2E_BOARD/host"
make_file "$E2E_BOARD/host/tarnex.dat" hostsysop
ln -s host/tarnex.dat "$E2E_BOARD/tarnex.dat"
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_keys F2
e2e_type "linked"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
e2e_keys s
e2e_expect_status 0
[ -L "$E2E_BOARD/tarnex.dat" ] || e2e_fail "the link became a plain file"
[ "$(sysop_id "$E2E_BOARD/host/tarnex.dat")" = linked ] ||
  e2e_fail "the host's file did not get the change: $(sysop_id "$E2E_BOARD/host/tarnex.dat")"
# Beside it, only the file it replaced, kept as the backup.
[ "$(cd "$E2E_BOARD/host" && ls -A | tr '\n' ' ')" = "tarnex.dat tarnex.dat.bak " ] ||
  e2e_fail "files left beside the host's file: $(cd "$E2E_BOARD/host" && ls -A)"
[ "$(sysop_id "$E2E_BOARD/host/tarnex.dat.bak")" = hostsysop ] || e2e_fail "the backup is not the old file"
rm -rf "$E2E_BOARD/host" "$E2E_BOARD/tarnex.dat"

# 3. quorin config set lands while tarnex edits: what each changed is
# kept, and only a setting both changed is asked about, with both values.
QUORIN=$BUILD_DIR/quorin
[ -x "$QUORIN" ] || e2e_fail "not built: $QUORIN"
get() { "$QUORIN" -C "$E2E_BOARD" config get "$@" | tr '\n' ' '; }
e2e_stop
rm -f "$E2E_BOARD"/tarnex.dat*
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys s
e2e_expect_status 0 # the defaults, minimum_age 18

# 3a. tarnex changes the sysop ID, quorin the minimum age: no question.
e2e_stop
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_keys F2
e2e_type "editor"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
"$QUORIN" -C "$E2E_BOARD" config set minimum_age=21 2>/dev/null || e2e_fail "quorin config set failed"
e2e_keys s
e2e_expect_status 0
[ "$(get sysop_id minimum_age)" = "editor 21 " ] || e2e_fail "a change was lost: $(get sysop_id minimum_age)"
e2e_final_screen | tr -d "\n" | grep -qF "/tarnex.dat: 1 setting changed; the old file is kept as tarnex.dat.bak" ||
  e2e_fail "the line counts otherwise: $(e2e_final_screen | tail -2)"
[ "$(sysop_id "$E2E_BOARD/tarnex.dat.bak")" = sysop ] || e2e_fail "the backup is not the file replaced"

# 3b. Both change the minimum age: asked, naming it and both values; Esc
# saves nothing, y keeps the value typed in tarnex.
e2e_stop
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
e2e_keys g
e2e_wait_for "TARNEX - General System Parameters Setup"
e2e_keys Down Down Down Down Down F2
e2e_type "25"
e2e_keys F5
e2e_wait_for "TARNEX Main Menu"
"$QUORIN" -C "$E2E_BOARD" config set minimum_age=30 2>/dev/null || e2e_fail "quorin config set failed"
e2e_keys s
e2e_wait_for "Changed on both sides"
e2e_expect_screen "minimum_age (General Setup: Minimum age for system access)"
e2e_expect_screen "in the file now: 30"
e2e_expect_screen "here:            25"
e2e_escape
e2e_wait_gone "Changed on both sides"
e2e_expect_screen "TARNEX Main Menu"
[ "$(get minimum_age)" = "30 " ] || e2e_fail "saved after Esc: $(get minimum_age)"
e2e_keys s
e2e_wait_for "Changed on both sides"
e2e_keys y
e2e_expect_status 0
[ "$(get sysop_id minimum_age)" = "editor 25 " ] || e2e_fail "not kept from tarnex: $(get sysop_id minimum_age)"
e2e_pass
