#!/usr/bin/env bash
# Runs two quorin binaries over the same boards and command lines and
# compares what each gave: standard output, standard error, the exit status
# and every file the board directory holds afterwards. Each command line
# runs in a fresh copy of its board, so that one run cannot change another's.
#   scripts/compare-quorin.sh OLD_QUORIN NEW_QUORIN
# A line of the table is "BOARD|ARGS" or "BOARD|ARGS|NEW_ARGS": the new
# binary is given NEW_ARGS (the same command line in the forms only it
# takes, as --opt=VALUE) and must answer as the old one did to ARGS. ARGS
# are words as a shell reads them ('two words' is one), never globbed.
# "BOARD<FILE" runs it with FILE of the board as standard input (else it
# reads nothing).
# `quorin help` (and --help, -h) is compared without the line of the
# completion subcommand, which only the new binary has.
# The words of a refusal (status 2) are not compared, only that it was one.
# Prints one line per difference and "N compared, N differed"; status 1
# when any differed.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The boards: sound samples, and the same with seeded damage.
mkdir -p "$work/boards/sound" "$work/boards/damaged" "$work/boards/empty"
(cd "$work/boards/sound" && "$old" sample --records 40 --seed 11 >/dev/null &&
  "$old" export dload >dload.jsonl && "$old" export email --format csv >email.csv &&
  "$old" config export settings.json >/dev/null 2>&1 && "$old" config set --create \
    'library[1].name=Games' >/dev/null 2>&1 &&
  printf 'a game of chance\n' >GAME.TXT && printf 'a note\n' >NOTE.TXT &&
  printf 'GAME.TXT    A game of chance\r\nNOTE.TXT    A note\r\n!bad line\r\n' >FILES.BBS) ||
  { echo "cannot make the boards" >&2; exit 2; }
cp -a "$work/boards/sound/." "$work/boards/damaged/"
# An index cut short and a data file with a record's bytes overwritten.
(cd "$work/boards/damaged" &&
  truncate -s $(( $(stat -c %s dload.idx) - 700 )) dload.idx &&
  printf 'XXXXXXXXXXXXXXXX' | dd of=email.dat bs=1 seek=300 conv=notrunc status=none &&
  printf '\377\377\377\377' | dd of=account.idx bs=1 seek=1030 conv=notrunc status=none)

cases=(
  "empty|help"
  "empty|--help"
  "empty|-h"
  "empty|help export"
  "empty|--version"
  "empty|export --help"
  "empty|check --help"
  "empty|config --help"
  "empty|report --help"
  "empty|check"
  "sound|check"
  "sound|check dload"
  "sound|check account.idx account.dat"
  "damaged|check"
  "damaged|check dload"
  "damaged|check email"
  "damaged|check account"
  "sound|sample --records 25 --seed 4 --only email --replace|sample --records=25 --seed=4 --only=email --replace"
  "empty|sample --records 10"
  "sound|sample"
  "sound|export dload"
  "sound|export email --format csv|export email --format=csv"
  "sound|export account --format json --output out.jsonl|export account --output=out.jsonl"
  "sound|export --index dload.idx --data dload.dat --layout dload --format csv|export --index=dload.idx --data=dload.dat --layout=dload --format=csv"
  "sound|export dload --output dload.idx"
  "sound|export dload --format sqlite"
  "sound|export dload|export dload --output -"
  "damaged|export dload"
  "sound|import --from dload.jsonl --layout dload --index n.idx --data n.dat|import --from=dload.jsonl --layout=dload --index=n.idx --data=n.dat"
  "sound|import dload --from dload.jsonl"
  "sound|import dload --from dload.jsonl --replace"
  "sound|import email --from email.csv --format csv --replace|import email --from=email.csv --format=csv --replace"
  "sound|import dload --from missing.jsonl --replace"
  "sound|repair dload"
  "damaged|repair dload"
  "damaged|repair dload --list-dead"
  "damaged|repair dload --surviving-only"
  "damaged|repair account"
  "damaged|repair --index dload.idx --data dload.dat --layout dload|repair --index=dload.idx --data=dload.dat --layout=dload"
  "sound|compact dload"
  "sound|compact email --force"
  "damaged|compact dload"
  "sound|report"
  "sound|report --top 3 --ansi|report --top=3 --ansi"
  "sound|report --since 1/1/1990|report --since=1/1/1990"
  "damaged|report"
  "sound|config list"
  "sound|config list --json *name*"
  "sound|config get library[1].name"
  "sound|config set library[2].name=Utilities"
  "sound|config export out.json"
  "sound|config import settings.json"
  "sound|config import --merge settings.json"
  "sound|config diff settings.json"
  "empty|config list"
  "empty|config set library[1].name=X"
  # Every subcommand, and every option of each, once at least; the frame's
  # own words (--quiet, --json, "--", "-", -C) on each kind of subcommand.
  "empty|help check"
  "empty|help nothing"
  "empty|nothing"
  "empty|"
  "empty|-C"
  "empty|user --help"
  "empty|completion -h"
  "sound|-C . check dload"
  "sound|check -- dload"
  "sound|check -"
  "sound|check --bogus"
  "sound|check dload.idx dload.dat email"
  "sound|check -- -dload.idx dload.dat"
  "sound|export -- -dload"
  "sound|files list --library=7 -- *0.*"
  "sound|check --quiet"
  "damaged|check --quiet"
  "sound|check --json"
  "damaged|check dload --json"
  "empty|sample --records 5 --quiet"
  "empty|sample --records 5x"
  "empty|sample --seed"
  "empty|sample --only mail"
  "empty|sample extra"
  "sound|export account --without-passwords"
  "sound|export dload --without-passwords"
  "sound|export email --quiet"
  "sound|export dload --format xml"
  "sound|export dload --format json --format csv"
  "sound|export"
  "sound|export dload --index dload.idx --data dload.dat"
  "sound|export --index dload.idx --data dload.dat"
  "sound|export dload email"
  "sound<dload.jsonl|import dload --from - --replace"
  "sound<email.csv|import email --from - --format csv --replace"
  "sound|import dload --from dload.jsonl --format json --replace --json"
  "sound|import dload --from dload.jsonl --replace --quiet"
  "sound|import dload --from dload.jsonl --format xml"
  "sound|import dload"
  "damaged|repair dload --add-lost"
  "damaged|repair dload --add-lost --surviving-only"
  "damaged|repair dload --json"
  "damaged|repair email --quiet"
  "sound|repair --index dload.idx --data dload.dat"
  "sound|compact dload --json"
  "sound|compact account --quiet"
  "sound|compact --index dload.idx --data dload.dat --force"
  "sound|report --output ."
  "sound|report --output nowhere"
  "sound|report --output ''"
  "sound|report --json --top 5"
  "sound|report --quiet"
  "sound|report --top 0"
  "sound|report --since 2/30/1992"
  "sound|report --frobnicate"
  "sound|config"
  "sound|config frob"
  "sound|config --quiet list library*"
  "sound|config get --json library[1].name"
  "sound|config set --json library[2].name=X"
  "sound|config export --merge out.json"
  "sound|config diff --json settings.json"
  "sound|config import --merge --create settings.json"
  "empty|config set --create library[1].name=X"
  "sound|config get -- library[1].name"
  "sound|user"
  "sound|user frob"
  "sound|user list"
  "sound|user list *smith* --json --show-passwords"
  "sound|user show 'ANDREW SMITH' --json"
  "sound|user show 'BETTY SMITH' --show-passwords"
  "sound|user show nobody"
  "sound|user set 'BETTY SMITH' city=Springfield --dry-run"
  "sound|user set 'BETTY SMITH' city=Springfield"
  "sound|user set 'BETTY SMITH' city=Springfield --show-passwords"
  "sound|user add 'NEW CALLER' city=Salem --dry-run"
  "sound|user add 'NEW CALLER'"
  "sound|user delete 'carol smith' 'BETTY SMITH'"
  "sound|user delete 'carol smith' --dry-run"
  "sound|user rename 'carol smith' 'Carol Jones'"
  "sound|user rename 'carol smith'"
  "sound|user -- show 'ANDREW SMITH'"
  "sound|mail list"
  "sound|mail list --to 'BARBARA SMITH' --from 'Helen Smith' --json"
  "sound|mail list --new"
  "sound|mail list --read --to 'barbara smith'"
  "sound|mail list --new --read"
  "sound|mail show 4222"
  "sound|mail show 4222 --json"
  "sound|mail show 4223"
  "sound|mail delete 0 4222 --dry-run"
  "sound|mail delete 0"
  "sound|mail purge"
  "sound|mail purge --older-than 10000 --dry-run"
  "sound|mail purge --older-than 10000"
  "sound|mail purge --read --to 'BARBARA SMITH'"
  "sound|mail purge --older-than many"
  "sound|mail show 4222 --dry-run"
  "sound|files list"
  "sound|files list --library 7 --json"
  "sound|files list *.ZIP"
  "sound|files show ANSI0.EXE --library 7"
  "sound|files show ANSI0.EXE --library 256"
  "sound|files add GAME.TXT NOTE.TXT --library 1 --category 2 --uploader 'Sysop Two' --description 'A game' --dry-run"
  "sound|files add GAME.TXT --library 1 --category 2 --description 'A game'"
  "sound|files add GAME.TXT --library 7 --replace"
  "sound|files add GAME.TXT"
  "sound|files set ANSI0.EXE downloads=5 --library 7"
  "sound|files set ANSI0.EXE downloads=5 --library 7 --dry-run"
  "sound|files move ANSI0.EXE ASM0.ZIP --library 3"
  "sound|files remove TAX0.LZH --library 7 --dry-run"
  "sound|files remove TAX0.LZH"
  "sound|files import FILES.BBS --library 1"
  "sound|files import FILES.BBS --library 1 --category 1 --uploader Sysop --skip-bad --replace"
  "sound|files import FILES.BBS --library 1 --skip-bad --dry-run"
  "sound|files export --format files-bbs --library 7"
  "sound|files export --format files-bbs --library 7 --output list.bbs"
  "sound|files export --format files-bbs --output -"
  "sound|files export --format csv"
  "sound|files list --skip-bad"
  "empty|completion bash"
  "empty|completion zsh"
  "empty|completion fish"
  "empty|completion"
  "empty|completion tcsh"
  "empty|completion bash zsh"
)

compared=0
differed=0
for line in "${cases[@]}"; do
  IFS='|' read -r board args new_args <<<"$line"
  [ -n "${new_args:-}" ] || new_args=$args
  input=/dev/null
  case $board in *'<'*) input=${board#*<}; board=${board%%<*} ;; esac
  for side in old new; do
    dir="$work/run"
    rm -rf "$dir" && mkdir -p "$dir" && cp -a "$work/boards/$board/." "$dir/"
    if [ $side = old ]; then bin=$old; words=$args; else bin=$new; words=$new_args; fi
    (cd "$dir" && set -f && eval "set -- $words" &&
      "$bin" "$@" >"$work/$side.out" 2>"$work/$side.err" <"$input")
    echo $? >"$work/$side.status"
    sed -i '/^  completion /d' "$work/$side.out"
    (cd "$dir" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
       printf '%s %s\n' "$(sha256sum <"$f" | cut -c1-16)" "$f"; done) >"$work/$side.files"
  done
  compared=$((compared + 1))
  [ -n "${VERBOSE:-}" ] && echo "status $(cat "$work/old.status"): [$board] quorin $args"
  what=
  for part in out err status files; do
    # A refused command line (status 2) may say why in other words.
    [ $part = err ] && [ "$(cat "$work/old.status")" = 2 ] && continue
    cmp -s "$work/old.$part" "$work/new.$part" || what="$what $part"
  done
  if [ -n "$what" ]; then
    differed=$((differed + 1))
    echo "differs ($what ): [$board] quorin $new_args"
    for part in $what; do diff "$work/old.$part" "$work/new.$part" | head -5 | sed 's/^/    /'; done
  fi
done
echo "$compared compared, $differed differed"
[ $differed -eq 0 ]
