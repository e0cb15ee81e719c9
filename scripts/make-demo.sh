#!/usr/bin/env bash
# Prepares the demo board of a build tree, BUILD/demo: the sample dload,
# email and account databases of quorin sample, on a clock 28 years behind
# (quorin.toml; tarnex.dat is made by tarnex itself at its first "Save and
# exit").
#   scripts/make-demo.sh BUILD [--fresh]
# An existing demo board is used as it is, with what was saved there, and
# the script says so: nothing is removed unless --fresh asks for a new board.
set -euo pipefail
build=${1:-build}
demo=$build/demo
if [ "${2:-}" = --fresh ] && [ -e "$demo" ]; then
  rm -rf "$demo"
fi
if [ -d "$demo" ]; then
  echo "demo board: $demo, as an earlier make demo left it; make demo-fresh starts a new one"
  exit 0
fi
rm -rf "$demo.new"
mkdir -p "$demo.new"
# The host's calendar ends in 2018: the demo board runs its clock 28 years
# behind, as such boards do, so that its life ends today.
printf '[clock]\nyears_behind = 28\n' >"$demo.new/quorin.toml"
"$build/quorin" -C "$demo.new" sample --records 2000 --seed 1991 >/dev/null
mv "$demo.new" "$demo"
echo "demo board: $demo, new: sample databases of 2000 records each; tarnex.dat is written at \"Save and exit\""
