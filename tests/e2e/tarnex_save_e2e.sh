#!/usr/bin/env bash
# tarnex's "Save and exit" beside other programs: a tarnex.dat that cannot
# be read stops tarnex before it draws; a save through a symbolic link
# keeps the link; a file another program wrote since start-up is replaced
# only when the sysop says so.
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

# 3. Another program writes tarnex.dat while tarnex runs: "Save and exit"
# asks; "n" keeps the other program's file, "y" replaces it.
e2e_stop
make_file "$E2E_BOARD/tarnex.dat" before
touch -d 2000-01-01 "$E2E_BOARD/tarnex.dat"
e2e_start "$TARNEX"
e2e_wait_for "TARNEX Main Menu"
make_file "$E2E_BOARD/tarnex.dat" theirs
e2e_keys s
e2e_wait_row 24 "tarnex.dat was changed by another program - replace it? (y/n)"
e2e_keys n
e2e_wait_for "TARNEX Main Menu"
e2e_wait_gone "replace it?"
[ "$(sysop_id "$E2E_BOARD/tarnex.dat")" = theirs ] || e2e_fail "replaced after no"
e2e_keys s
e2e_wait_for "replace it? (y/n)"
e2e_keys y
e2e_expect_status 0
[ "$(sysop_id "$E2E_BOARD/tarnex.dat")" = before ] || e2e_fail "not replaced after yes"
[ "$(board_files | tr '\n' ' ')" = "tarnex.dat tarnex.dat.bak " ] || e2e_fail "unexpected files: $(board_files)"
[ "$(sysop_id "$E2E_BOARD/tarnex.dat.bak")" = theirs ] || e2e_fail "the backup is not the file replaced"
e2e_pass
