#!/usr/bin/env bash
# Renders a manual page as man shows it and fails on any warning of man or
# groff, on a missing page or source, and on a page without its NAME line
# ("NAME - ...") or without a SYNOPSIS or DESCRIPTION section.
#   scripts/check-man.sh build/man/tarnex.1 [man/tarnex.1.scd]
set -uo pipefail
usage="usage: scripts/check-man.sh PAGE [SOURCE]"
page=${1:?$usage}
source=${2:-}
file=$(basename "$page")
name=${file%.[1-9]}
# A page rendered earlier stays in the build folder when its source is gone.
if [ ! -f "$page" ] || { [ -n "$source" ] && [ ! -f "$source" ]; }; then
  echo "$page: no manual page; write man/$file.scd (the programs' pages are there)" >&2
  exit 1
fi
command -v man >/dev/null || { echo "man is missing (Debian package man-db)" >&2; exit 1; }
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
text=$(MANWIDTH=80 LC_ALL=C.UTF-8 MANPAGER=cat man --warnings -E UTF-8 -l "$page" 2>"$errors")
status=$?
failed=0
if [ "$status" -ne 0 ] || [ -s "$errors" ]; then
  echo "$page: man -l reports (status $status):" >&2
  cat "$errors" >&2
  failed=1
fi
for section in NAME SYNOPSIS DESCRIPTION; do
  grep -qx "$section" <<<"$text" || { echo "$page: no $section section" >&2; failed=1; }
done
grep -Eq "^ +$name - [^ ]" <<<"$text" || { echo "$page: no NAME line \"$name - ...\"" >&2; failed=1; }
[ "$failed" -eq 0 ] && echo "$page: renders without warnings"
exit "$failed"
