#!/usr/bin/env bash
# quorin's completion scripts, as the build writes them into completions/:
# each loads in its shell and completes subcommand names, a subcommand's
# options and an option's values. bash always; zsh and fish where they are
# installed (otherwise said and passed over).
set -uo pipefail
dir=${BUILD_DIR:?}/completions
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
for f in quorin.bash _quorin quorin.fish; do
  [ -s "$dir/$f" ] || { echo "FAIL no $dir/$f"; echo "0 passed, 1 failed"; exit 1; }
done

# bash: the function is the completion of quorin; called as the shell calls
# it, with the words typed so far.
bash_complete() {  # WORD... (the last one is the word being completed)
  bash -c 'source "$1"; shift
    complete -p quorin | grep -q -- "-F _quorin" || { echo "not registered"; exit 1; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorin
    printf "%s\n" "${COMPREPLY[@]}"' bash "$dir/quorin.bash" "$@"
}
expect_bash() {  # WANTED WORD...
  local wanted=$1
  shift
  bash_complete "$@" | grep -qx -- "$wanted" || fail "bash: '$*' does not offer $wanted"
}
expect_bash export quorin ex
expect_bash compact quorin -C /tmp co
expect_bash --format quorin export dload --fo
expect_bash --quiet quorin check --q
expect_bash --json quorin repair --j
expect_bash sqlite quorin export --format ""
expect_bash email quorin import em
expect_bash diff quorin config d
expect_bash zsh quorin completion z
bash_complete quorin export --j | grep -qx -- --json && fail "bash: export offers --json"

if command -v fish >/dev/null; then
  fish_complete() { fish -c "source $dir/quorin.fish; complete -C '$1'" | cut -f1; }
  fish_complete "quorin ex" | grep -qx export || fail "fish: 'quorin ex' does not offer export"
  fish_complete "quorin export --f" | grep -qx -- --format || fail "fish: no --format for export"
  fish_complete "quorin export --format " | grep -qx csv || fail "fish: no csv for --format"
  fish_complete "quorin report --" | grep -qx -- --since || fail "fish: no --since for report"
else
  echo "no fish: its script is not tried"
fi

if command -v zsh >/dev/null; then
  # Loads through compinit from a folder on fpath, as an installed one does,
  # and is the completion of quorin; its function holds the table's words.
  got=$(zsh -fc 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -d "$2"
    print -r -- $_comps[quorin]; autoload +X _quorin && functions _quorin' zsh "$dir" \
    "$(mktemp -u)" 2>&1)
  [ "$(head -1 <<<"$got")" = _quorin ] || fail "zsh: quorin's completion is not _quorin: $got"
  for word in "'export:" "'repair:" "'--format[" "(json csv sqlite)" "'--since["; do
    grep -qF -- "$word" <<<"$got" || fail "zsh: the loaded function lacks $word"
  done
else
  echo "no zsh: its script is not tried"
fi
[ $failed -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
[ $failed -eq 0 ]
