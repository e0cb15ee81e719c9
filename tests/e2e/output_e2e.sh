#!/usr/bin/env bash
# Output that could not be written whole is never passed off as done.
#   1. Standard output on /dev/full, for every program and subcommand that
#      writes to it: a non-zero status and one line on standard error that
#      names what could not be written and why.
#   2. A listing piped into a reader that leaves (| head) ends quietly, as
#      Linux tools do, and leaves no temporary file behind.
#   3. Every writer under a file-size limit and, where a small file system
#      can be mounted, on a full disk: a non-zero status, a message that
#      names the reason, and the board's files as they were.
# Needs no terminal; runs the programs of BUILD_DIR.
set -u

NAME=$(basename "$0" .sh)
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../../build" 2>/dev/null && pwd)}
QUORIN=$BUILD_DIR/quorin
for program in quorin dloaddump maildump acctinfo tarnex; do
  [ -x "$BUILD_DIR/$program" ] || { echo "FAIL: $NAME: not built: $BUILD_DIR/$program" >&2; exit 1; }
done
FULL_DISK=$(printf '%s' "No space left on device")  # strerror(ENOSPC)
SIZE_LIMIT=$(printf '%s' "File too large")          # strerror(EFBIG)

failures=0
fail() {
  echo "FAIL: $NAME: $*" >&2
  failures=$((failures + 1))
}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A small board with every file the programs read, and the inputs of the
# subcommands that take one: dload.jsonl and email.jsonl to import, and
# other.dat, a tarnex.dat that differs from the board's in one setting.
# The even spread of --uniform: its long descriptions give dloaddump more
# output than a pipe holds, which section 2 needs.
make_board() {  # directory, records
  mkdir -p "$1"
  "$QUORIN" -C "$1" sample --records "$2" --seed 5 --uniform >/dev/null &&
    "$QUORIN" -C "$1" config set minimum_age=16 2>/dev/null &&
    cp "$1/tarnex.dat" "$1/other.dat" &&
    "$QUORIN" -C "$1" config set minimum_age=18 2>/dev/null &&
    "$QUORIN" -C "$1" export dload --output "$1/dload.jsonl" &&
    "$QUORIN" -C "$1" export email --output "$1/email.jsonl" ||
    { echo "FAIL: $NAME: cannot make the board in $1" >&2; exit 1; }
}
TEMPLATE=$WORK/template
make_board "$TEMPLATE" 30

# A fresh copy of the template for one case.
fresh_board() {  # directory
  rm -rf "$1"
  cp -a "$TEMPLATE" "$1"
}

# The board's own files, whose bytes no failed run may change.
BOARD_FILES="dload.idx dload.dat email.idx email.dat account.idx account.dat tarnex.dat"
board_unchanged() {  # directory
  local file
  for file in $BOARD_FILES; do
    cmp -s "$TEMPLATE/$file" "$1/$file" || return 1
  done
}

# --- 3. A file-size limit, a full disk ------------------------------------------

# Each case: standard input | the command. Every one writes a file far
# larger than 1 KiB; what it says (on standard error, or on the last screen
# it prints) must name the reason, and no message may have lost it.
WRITER_CASES=(
  "|dloaddump"
  "out.txt\nc\n1\n2\n3\n4\n8\n18\n24\n0\nn\n|acctinfo"
  "s|tarnex"
  "|quorin sample --records 40 --only email --replace"
  "|quorin import email --from email.jsonl --replace"
  "|quorin export email --output mail.jsonl"
  "|quorin report"
  "|quorin config export board.json"
  "|quorin config set folder_subject[11]=Sysop"
)

# Runs one writer case in `board` with `limit` (ulimit -f, KiB) or none;
# says what failed, if anything, naming `reason` as the one expected.
check_writer() {  # board, case, reason, limit
  local board=$1 input=${2%%|*} command=${2#*|} reason=$3 limit=$4 status said
  # shellcheck disable=SC2086 # the command is words
  (cd "$board" && { [ -z "$limit" ] || ulimit -f "$limit"; } &&
    printf "$input" | "$BUILD_DIR"/$command 2>&1) | cat >"$WORK/said"
  status=${PIPESTATUS[0]}
  said=$(cat "$WORK/said")
  [ "$status" -ne 0 ] || fail "$command ($reason) ended 0"
  grep -qF "$reason" "$WORK/said" || fail "$command ($reason) did not name it: $said"
  # A reason lost on the way: empty, or an error of some clean-up instead.
  grep -E ': ;|:  \(|: \(|, $|cannot be written;' "$WORK/said" &&
    fail "$command ($reason) said a message without its reason"
  grep -qF "No such file or directory" "$WORK/said" &&
    fail "$command ($reason) named a clean-up's error: $said"
  board_unchanged "$board" || fail "$command ($reason) changed the board's files"
}

# Run again by itself in a mount namespace of its own (below): the writer
# cases on a real full disk, a small file system filled before each runs.
if [ "${1:-}" = "--full-disk" ]; then
  disk=$2
  mount -t tmpfs -o size=512k tmpfs "$disk" || exit 3
  for entry in "${WRITER_CASES[@]}"; do
    fresh_board "$disk/board"
    # Every block that is left is taken; files can still be made.
    dd if=/dev/zero of="$disk/filler" bs=1k 2>/dev/null
    check_writer "$disk/board" "$entry" "$FULL_DISK" ""
    rm -f "$disk/filler"
  done
  exit $((failures > 0))
fi
# --- 1. Standard output on /dev/full ------------------------------------------

# Each case: the name the line begins with | standard input | the command.
# Every one writes to standard output; its line says that standard output
# could not be written, unless it names its own output (OWN:...).
STDOUT_CASES=(
  "dloaddump||dloaddump"
  "dloaddump||dloaddump --help"
  "dloaddump||dloaddump --version"
  "maildump|\n|maildump"
  "maildump||maildump --help"
  "acctinfo|\nn\n|acctinfo"
  "acctinfo||acctinfo --version"
  "tarnex|q|tarnex"
  "tarnex||tarnex --help"
  "quorin||quorin help"
  "quorin||quorin --version"
  "quorin||quorin --help"
  "quorin check||quorin check"
  "quorin check||quorin check dload"
  "quorin check||quorin check --help"
  "quorin config||quorin config list"
  "quorin config||quorin config list --json"
  "quorin config||quorin config get minimum_age time_limit[0]"
  "quorin config||quorin config diff other.dat"
  "quorin config||quorin config --help"
  "OWN:quorin config: cannot write /dev/stdout||quorin config export /dev/stdout"
  "OWN:quorin export: cannot write /dev/stdout||quorin export dload"
  "OWN:quorin export: cannot write /dev/stdout||quorin export email --format csv"
  "quorin export||quorin export --help"
  "quorin report||quorin report"
  "quorin sample||quorin sample --records 10 --only dload --replace"
  "quorin import||quorin import dload --from dload.jsonl --replace"
  "quorin repair||quorin repair dload"
  "quorin compact||quorin compact email"
  "quorin||quorin help compact"
)
for entry in "${STDOUT_CASES[@]}"; do
  said=${entry%%|*}
  rest=${entry#*|}
  input=${rest%%|*}
  command=${rest#*|}
  board=$WORK/full
  fresh_board "$board"
  # shellcheck disable=SC2086 # the command is words
  (cd "$board" && printf "$input" | "$BUILD_DIR"/$command >/dev/full 2>"$WORK/err")
  status=$?
  if [ "${said#OWN:}" != "$said" ]; then
    expected="${said#OWN:}: $FULL_DISK"
  else
    expected="$said: standard output: cannot be written: $FULL_DISK"
  fi
  errors=$(cat "$WORK/err")
  [ "$status" -ne 0 ] || fail "$command on /dev/full ended 0"
  case "$command" in
    "quorin check"*) [ "$command" = "quorin check --help" ] || [ "$status" -eq 2 ] ||
      fail "$command on /dev/full ended $status, not 2 (1 would say the database is damaged)" ;;
  esac
  [ "$errors" = "$expected" ] ||
    fail "$command on /dev/full said \"$errors\", not the one line \"$expected\""
done

# --- 2. A reader that leaves ---------------------------------------------------

# A listing longer than any pipe holds. As Linux tools do, the program ends
# by SIGPIPE without a word; with SIGPIPE ignored it ends 1, also quietly.
# Killed, it leaves the old dload.dmp as it was and no temporary file.
board=$WORK/pipe
make_board "$board" 400
printf 'an old dump\r\n' >"$board/dload.dmp"
cp "$board/dload.dmp" "$WORK/old.dmp"
cd "$board" || exit 1
"$BUILD_DIR/dloaddump" 2>"$WORK/err" | head -c 100 >/dev/null
statuses=("${PIPESTATUS[@]}")
cd - >/dev/null || exit 1
[ "${statuses[0]}" -eq 141 ] || fail "dloaddump | head ended ${statuses[0]}, not by SIGPIPE (141)"
[ ! -s "$WORK/err" ] || fail "dloaddump | head said: $(cat "$WORK/err")"
[ "$(ls "$board" | grep -c '\.tmp-')" = 0 ] ||
  fail "dloaddump | head left a temporary file: $(ls "$board")"
cmp -s "$board/dload.dmp" "$WORK/old.dmp" || fail "dloaddump | head replaced dload.dmp"
(
  cd "$board" || exit 1
  trap '' PIPE
  "$BUILD_DIR/dloaddump" 2>"$WORK/err" | head -c 100 >/dev/null
  exit "${PIPESTATUS[0]}"
)
status=$?
[ "$status" -eq 1 ] || fail "dloaddump | head with SIGPIPE ignored ended $status, not 1"
[ ! -s "$WORK/err" ] || fail "dloaddump | head with SIGPIPE ignored said: $(cat "$WORK/err")"
[ "$(ls "$board" | grep -c '\.tmp-')" = 0 ] ||
  fail "dloaddump | head with SIGPIPE ignored left a temporary file"

# The writer cases under a file-size limit of 1 KiB.
for entry in "${WRITER_CASES[@]}"; do
  fresh_board "$WORK/limited"
  check_writer "$WORK/limited" "$entry" "$SIZE_LIMIT" 1
done

# A real full disk: a small file system of this test's own, in a mount
# namespace of its own (as root, or where user namespaces are allowed).
# Skipped, and said, where that is refused.
mkdir -p "$WORK/disk"
if unshare --mount --map-root-user true 2>/dev/null || unshare --mount true 2>/dev/null; then
  mapping=--map-root-user
  [ "$(id -u)" = 0 ] && mapping=
  unshare --mount $mapping --propagation private \
    env BUILD_DIR="$BUILD_DIR" bash "$0" --full-disk "$WORK/disk"
  case $? in
    0) ;;
    3) echo "NOTE: $NAME: no file system could be mounted; the full-disk cases were not run" ;;
    *) fail "on a full disk (see above)" ;;
  esac
else
  echo "NOTE: $NAME: no mount namespace here; the full-disk cases were not run"
fi

[ "$failures" = 0 ] || exit 1
echo "PASS: $NAME"
