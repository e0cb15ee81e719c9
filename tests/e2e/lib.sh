# Helpers for end-to-end tests that run a program in a real terminal: a
# detached tmux session of 80x25 (TERM=tmux-256color, LANG=C.UTF-8) with the
# program as the pane's command. Source this file from a *_e2e.sh script;
# tests/e2e/CMakeLists.txt registers every such script with ctest and passes
# BUILD_DIR (the build tree holding the programs). Exit status 77 = skipped.
#
# A test reads like this:
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_begin                        # skips (77) without tmux; makes $E2E_BOARD
#   cp fixtures... "$E2E_BOARD"/     # the board directory the program runs in
#   e2e_start "$BUILD_DIR/tarnex"    # starts it in $E2E_BOARD
#   e2e_wait_for "Main Menu"         # polls the screen, fails after a time limit
#   e2e_keys Down Down Enter         # tmux key names
#   e2e_escape                       # Escape, then a pause
#   e2e_wait_exit                    # waits for the program to end
#   e2e_expect_status 0
#   e2e_final_screen | grep -q "..." || e2e_fail "..."
#   e2e_pass
#
# Functions:
#   e2e_begin               Skip (exit 77) without tmux; make a temporary board
#                           directory $E2E_BOARD and a tmux server of this test's
#                           own (socket $E2E_SOCKET), both removed at exit.
#   e2e_start PROGRAM [ARG...]
#                           Start PROGRAM as the pane's command, working directory
#                           $E2E_BOARD. The pane stays after the program ends so
#                           that its last screen and exit status can be read.
#                           E2E_ROWS, when set, gives the terminal's rows instead
#                           of 25.
#   e2e_stop                End the program and its tmux server, so that
#                           e2e_start can run another program in the same test.
#   e2e_keys KEY...         tmux send-keys with key names: F1..F10, Up, Down,
#                           Left, Right, Home, End, PPage, NPage, IC, DC, Enter,
#                           Tab, BSpace, Escape, C-c, or plain characters.
#   e2e_type TEXT           Send TEXT literally (no key names). Not for escape
#                           sequences: tmux may drop raw ESC bytes sent this
#                           way; send keys by name instead.
#   e2e_line TEXT           Send TEXT, then Enter.
#   e2e_escape              Send Escape and pause, so that the next key is not
#                           taken with it as one escape sequence.
#   e2e_screen              Print the visible screen (25 lines, plain text).
#   e2e_screen_attrs        Print the visible screen with attributes as escape
#                           sequences (capture-pane -e).
#   e2e_row N               Print row N (0-24) of the screen, trailing blanks cut.
#   e2e_wait_for TEXT [SECONDS]
#                           Poll until TEXT (fixed string) is on the screen; fail
#                           with the screen shown after SECONDS (default 10).
#   e2e_wait_gone TEXT [SECONDS]
#                           Poll until TEXT is no longer on the screen.
#   e2e_wait_row N TEXT [SECONDS]
#                           Poll until row N is exactly TEXT (trailing blanks cut).
#   e2e_expect_row N TEXT   Fail unless row N is exactly TEXT now.
#   e2e_expect_screen TEXT  Fail unless TEXT is on the screen now.
#   e2e_wait_exit [SECONDS] Wait for the program to end; sets E2E_STATUS.
#   e2e_expect_status N     Wait for the end, then fail unless the exit status is N.
#   e2e_final_screen        After the end: what the program printed when it gave
#                           the terminal back (its last screen as text), without
#                           tmux's "Pane is dead" line and trailing empty lines.
#   e2e_fail MESSAGE        Print MESSAGE and the screen; exit 1.
#   e2e_pass                Print "PASS: <test>"; exit 0.

set -u

E2E_NAME=$(basename "$0" .sh)
E2E_TMUX=${TMUX_PROGRAM:-tmux}
[ -x "$(command -v "$E2E_TMUX" 2>/dev/null)" ] || E2E_TMUX=tmux
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../../build" 2>/dev/null && pwd)}
E2E_SESSION=e2e
E2E_STATUS=

_e2e_tmux() { "$E2E_TMUX" -L "$E2E_SOCKET" "$@"; }

_e2e_cleanup() {
  [ -n "${E2E_SOCKET:-}" ] && _e2e_tmux kill-server >/dev/null 2>&1
  [ -n "${E2E_DIR:-}" ] && rm -rf "$E2E_DIR"
}

e2e_begin() {
  if ! command -v "$E2E_TMUX" >/dev/null 2>&1; then
    echo "SKIP: $E2E_NAME: tmux is not installed"
    exit 77
  fi
  unset TMUX TMUX_PANE
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/e2e.$E2E_NAME.XXXXXX")
  E2E_BOARD=$E2E_DIR/board
  mkdir -p "$E2E_BOARD"
  # One server per test run, so that parallel tests never meet.
  E2E_SOCKET_BASE=e2e-$E2E_NAME-$$
  E2E_RUN=0
  E2E_SOCKET=$E2E_SOCKET_BASE-$E2E_RUN
  cat >"$E2E_DIR/tmux.conf" <<'CONF'
set -g remain-on-exit on
set -g status off
set -g default-terminal tmux-256color
set -g history-limit 200
set -sg escape-time 0
CONF
  trap _e2e_cleanup EXIT
}

e2e_start() {
  local command="" word
  for word in "$@"; do command+=" $(printf '%q' "$word")"; done
  E2E_STATUS=
  E2E_STATUS_FILE=$E2E_DIR/status.$E2E_RUN
  rm -f "$E2E_STATUS_FILE"
  # tmux does not always learn a pane's exit status, so a shell around the
  # program writes it down. bash, because on Ctrl-C it waits for the program
  # (which prints its last screen) instead of dying at once.
  command="env TERM=tmux-256color LANG=C.UTF-8 LC_ALL= $command; echo \$? >$(printf '%q' "$E2E_STATUS_FILE")"
  "$E2E_TMUX" -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" new-session -d -x 80 -y "${E2E_ROWS:-25}" \
    -s "$E2E_SESSION" -c "$E2E_BOARD" "exec bash -c $(printf '%q' "$command")" ||
    e2e_fail "cannot start tmux"
}

e2e_stop() {
  _e2e_tmux kill-server >/dev/null 2>&1
  # A fresh socket: the old server may still be on its way out.
  E2E_RUN=$((E2E_RUN + 1))
  E2E_SOCKET=$E2E_SOCKET_BASE-$E2E_RUN
}

e2e_keys() { _e2e_tmux send-keys -t "$E2E_SESSION" "$@"; }
e2e_type() { _e2e_tmux send-keys -t "$E2E_SESSION" -l -- "$1"; }
e2e_line() { e2e_type "$1"; e2e_keys Enter; }
e2e_escape() { e2e_keys Escape; sleep 0.2; }

e2e_screen() { _e2e_tmux capture-pane -p -t "$E2E_SESSION"; }
e2e_screen_attrs() { _e2e_tmux capture-pane -p -e -t "$E2E_SESSION"; }
e2e_row() { e2e_screen | sed -n "$(($1 + 1))p" | sed 's/[[:space:]]*$//'; }

_e2e_poll() {  # _e2e_poll SECONDS COMMAND...: true once COMMAND succeeds
  local seconds=$1 tries
  shift
  tries=$((seconds * 20))
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.05
    tries=$((tries - 1))
  done
  return 1
}

_e2e_has() { e2e_screen | grep -qF -- "$1"; }
_e2e_lacks() { ! _e2e_has "$1"; }
_e2e_row_is() { [ "$(e2e_row "$1")" = "$2" ]; }

e2e_wait_for() {
  _e2e_poll "${2:-10}" _e2e_has "$1" || e2e_fail "timed out waiting for: $1"
}
e2e_wait_gone() {
  _e2e_poll "${2:-10}" _e2e_lacks "$1" || e2e_fail "timed out waiting for this to go: $1"
}
e2e_wait_row() {
  _e2e_poll "${3:-10}" _e2e_row_is "$1" "$2" ||
    e2e_fail "timed out waiting for row $1 to be: $2 (it is: $(e2e_row "$1"))"
}
e2e_expect_row() {
  _e2e_row_is "$1" "$2" || e2e_fail "row $1 should be: $2 (it is: $(e2e_row "$1"))"
}
e2e_expect_screen() { _e2e_has "$1" || e2e_fail "not on the screen: $1"; }

_e2e_exit_known() {
  # Ended once the status is written and tmux has read all the output.
  [ -s "$E2E_STATUS_FILE" ] &&
    [ "$(_e2e_tmux display -p -t "$E2E_SESSION" '#{pane_dead}' 2>/dev/null)" = 1 ] &&
    E2E_STATUS=$(cat "$E2E_STATUS_FILE")
}
e2e_wait_exit() {
  _e2e_poll "${1:-10}" _e2e_exit_known || e2e_fail "the program did not end"
}
e2e_expect_status() {
  e2e_wait_exit
  [ "$E2E_STATUS" = "$1" ] || e2e_fail "exit status $E2E_STATUS, expected $1"
}

e2e_final_screen() {
  _e2e_tmux capture-pane -p -t "$E2E_SESSION" -S - -E - |
    grep -v '^Pane is dead (' |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# Makes the sample database KIND of N records from SEED in the board folder;
# --replace makes it over one that is there (keeping the old as .bak).
e2e_make_database() {  # kind, records, seed [--replace]
  local quorin=$BUILD_DIR/quorin
  [ -x "$quorin" ] || e2e_fail "not built: $quorin"
  "$quorin" -C "$E2E_BOARD" sample --records "$2" --seed "$3" --only "$1" "${@:4}" >/dev/null ||
    e2e_fail "quorin sample could not make the $1 database"
}

e2e_fail() {
  echo "FAIL: $E2E_NAME: $*" >&2
  if [ -n "${E2E_SOCKET:-}" ]; then
    echo "--- screen ---" >&2
    e2e_screen >&2 2>/dev/null
    echo "--------------" >&2
  fi
  exit 1
}

e2e_pass() {
  echo "PASS: $E2E_NAME"
  exit 0
}
