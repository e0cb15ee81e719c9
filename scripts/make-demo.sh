#!/usr/bin/env bash
# Prepares the demo directory of a build tree: a board directory where the
# suite's programs can be tried (tarnex.dat is made by tarnex itself).
set -euo pipefail
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo"
if [ -x "$build/sampledb" ] && [ ! -f "$demo/dload.idx" ]; then
  (cd "$demo" && ../sampledb --records 2000 --seed 1991 >/dev/null)
fi
