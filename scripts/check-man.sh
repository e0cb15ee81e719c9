#!/usr/bin/env bash
# Renders a manual page as man shows it and fails on any warning of man or
# groff, on a missing page or source, and on a page without its NAME line
# ("NAME - ...") or without a SYNOPSIS or DESCRIPTION section. With its
# source, also on the suite's pages that the source names and that do not
# exist (a reference to quorin or a quorin-* page, or to any page of the
# source's folder), and on a SEE ALSO that is not the last section, or that
# leaves out a page of the suite that names this page in its own SEE ALSO,
# or names one that does not name it back; a quorin-* page's SEE ALSO names
# quorin(1) and every other quorin-* page.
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

# --- The references of the source.

# The pages a source names, as NAME.SECTION, one a line; with "see-also",
# only those of its SEE ALSO section.
named_pages() {  # source [see-also]
  if [ "${2:-}" = see-also ]; then
    awk '/^# / { inside = ($0 == "# SEE ALSO") } inside' "$1"
  else
    cat "$1"
  fi | grep -oE '\*[a-z0-9][a-z0-9._-]*\*\([1-9]\)' | sed -E 's/^\*(.*)\*\(([1-9])\)$/\1.\2/' | sort -u
}
if [ -n "$source" ]; then
  pages_dir=$(dirname "$source")
  suite_page() { [[ $1 == quorin.* || $1 == quorin-* ]] || [ -f "$pages_dir/$1.scd" ]; }
  for named in $(named_pages "$source"); do
    if suite_page "$named" && [ ! -f "$pages_dir/$named.scd" ]; then
      echo "$source: names ${named%.*}(${named##*.}), which has no page ($pages_dir/$named.scd)" >&2
      failed=1
    fi
  done
  last_section=$(grep -E '^# ' "$source" | tail -n 1)
  if [ "$last_section" != "# SEE ALSO" ]; then
    echo "$source: SEE ALSO is not its last section (the last is \"${last_section#\# }\")" >&2
    failed=1
  fi
  see_also=$(named_pages "$source" see-also)
  names() { grep -qxF "$1" <<<"$see_also"; }
  for other in "$pages_dir"/*.scd; do
    [ "$other" -ef "$source" ] && continue
    other_page=$(basename "$other" .scd)
    other_names_us=false
    named_pages "$other" see-also | grep -qxF "$file" && other_names_us=true
    if $other_names_us && ! names "$other_page"; then
      echo "$source: SEE ALSO leaves out ${other_page%.*}(${other_page##*.}), which names this page in its own" >&2
      failed=1
    elif ! $other_names_us && names "$other_page"; then
      echo "$source: SEE ALSO names ${other_page%.*}(${other_page##*.}), whose SEE ALSO does not name this page" >&2
      failed=1
    fi
    if [[ $name == quorin-* && ($other_page == quorin.1 || $other_page == quorin-*) ]] && ! names "$other_page"; then
      echo "$source: a quorin subcommand's SEE ALSO names quorin(1) and every other quorin-* page; ${other_page%.*}(${other_page##*.}) is missing" >&2
      failed=1
    fi
  done
fi

[ "$failed" -eq 0 ] && echo "$page: renders without warnings${source:+; its references are complete}"
exit "$failed"
