#!/usr/bin/env bash
# The writers of a pair killed for real at each of their renames (strace
# injects SIGKILL into the N-th rename), then quorin check: the pair is the
# old one or the new one byte for byte, never called damaged, and the next
# writer leaves no temporary file. Then a program that writes as the host
# does (no locks) beside quorin check and quorin compact: check says the
# pair changed while it was read (never that it is damaged), and compact
# changes nothing and says so. Skipped (77) without strace.
set -uo pipefail
BUILD_DIR=${BUILD_DIR:?BUILD_DIR names the build tree}
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }
strace -qq -o /dev/null true 2>/dev/null || { echo "SKIP: strace cannot trace here"; exit 77; }
# The leak checker of a sanitized build cannot run under a tracer.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
QUORIN=$BUILD_DIR/quorin
HOST=$BUILD_DIR/host_writer
BOARD=$(mktemp -d "${TMPDIR:-/tmp}/pair-crash.XXXXXX")
trap 'rm -rf "$BOARD"' EXIT
cd "$BOARD" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

same_pair() {  # same_pair DIR: dload.idx and dload.dat are DIR's
  cmp -s dload.idx "$1/dload.idx" && cmp -s dload.dat "$1/dload.dat"
}
no_leftovers() {
  local left
  left=$(ls -A | grep -E '\.tmp-|\.rpl$' || true)
  [ -z "$left" ] || fail "$1: left behind: $left"
}

# The old pair: a sample the host has written to since (records added,
# rewritten, and appended to the data file alone, which leaves dead space),
# so that compacting it changes both files.
"$QUORIN" sample --records 300 --seed 3 --only dload >/dev/null || fail "sample"
"$HOST" dload.idx dload.dat insert 20 || fail "host_writer insert"
"$HOST" dload.idx dload.dat rewrite 3 || fail "host_writer rewrite"
"$QUORIN" export dload >dload.jsonl || fail "export"
"$HOST" dload.idx dload.dat insert 5 || fail "host_writer insert"
"$HOST" dload.idx dload.dat append 5 || fail "host_writer append"
mkdir -p old && cp dload.idx dload.dat old/

sweep() {  # sweep NAME COMMAND...: kill at each rename of COMMAND
  local name=$1; shift
  rm -rf new && mkdir new
  cp old/dload.idx old/dload.dat .
  rm -f dload.*.bak
  strace -qq -o renames.log -e trace=rename,renameat,renameat2 "$@" >/dev/null 2>&1 ||
    fail "$name: the undisturbed run failed"
  cp dload.idx dload.dat new/
  local count
  count=$(grep -c 'rename' renames.log)
  [ "$count" -ge 2 ] || fail "$name: only $count renames seen"
  local n old_seen=0 new_seen=0
  for n in $(seq 1 "$count"); do
    cp old/dload.idx old/dload.dat .
    rm -f dload.*.bak dload.rpl
    # In a subshell, so that the shell's word of the kill stays out of the log.
    (strace -qq -o /dev/null -e inject=rename,renameat,renameat2:signal=KILL:when=$n "$@" \
      >/dev/null 2>&1 || true) 2>/dev/null
    local check status
    check=$("$QUORIN" check dload 2>&1); status=$?
    case "$check" in *DAMAGED*|*"quorin repair"*) fail "$name, kill at rename $n: $check";; esac
    [ "$status" -eq 0 ] || fail "$name, kill at rename $n: check ended $status: $check"
    if same_pair old; then old_seen=$((old_seen + 1))
    elif same_pair new; then new_seen=$((new_seen + 1))
    else fail "$name, kill at rename $n: the pair is neither the old one nor the new one"; fi
    # The next writer of the pair (repair of a sound pair changes nothing).
    "$QUORIN" repair dload >/dev/null 2>&1 || fail "$name, kill at rename $n: repair after it"
    no_leftovers "$name, kill at rename $n"
  done
  [ "$old_seen" -gt 0 ] && [ "$new_seen" -gt 0 ] ||
    fail "$name: $old_seen kills left the old pair and $new_seen the new one"
  echo "ok: $name killed at each of its $count renames"
}

sweep compact "$QUORIN" compact dload
sweep import "$QUORIN" import dload --from dload.jsonl --replace
sweep sample "$QUORIN" sample --records 50 --seed 5 --only dload --replace

# Beside a host that writes: a database large enough that a check and a
# compaction take a while.
rm -f dload.* && "$QUORIN" sample --records 6000 --seed 4 --only dload >/dev/null || fail "sample"
# Some dead space, so that compact has work to do and does not stop at
# "nothing to reclaim".
"$HOST" dload.idx dload.dat append 5 || fail "host_writer append"
for mode in rewrite insert append; do
  "$HOST" dload.idx dload.dat "$mode" 100000 & host=$!
  changed=0
  for round in 1 2 3 4 5; do
    check=$("$QUORIN" check dload 2>&1); status=$?
    case "$check" in *DAMAGED*) fail "check beside a host that writes ($mode): $check";; esac
    case "$check" in
      *"changed while it was read: run it again when the host is idle"*)
        [ "$status" -eq 1 ] || fail "check ($mode) said the pair changed but ended $status"
        changed=$((changed + 1));;
    esac
  done
  [ "$changed" -gt 0 ] || fail "check never saw the host's changes ($mode)"
  rm -f dload.idx.bak dload.dat.bak
  compact=$("$QUORIN" compact dload 2>&1); status=$?
  kill "$host" 2>/dev/null; wait "$host" 2>/dev/null
  [ "$status" -eq 1 ] || fail "compact beside a host that writes ($mode) ended $status: $compact"
  case "$compact" in
    *"another program changed the"*"while"*"compacted"*"nothing was changed"*) ;;
    *) fail "compact beside a host ($mode) did not say it changed nothing: $compact";;
  esac
  [ ! -e dload.idx.bak ] && [ ! -e dload.dat.bak ] || fail "compact ($mode) replaced the pair"
  no_leftovers "compact beside a host ($mode)"
  echo "ok: check and compact beside a host that writes ($mode)"
done
echo "PASS: pair_crash"
