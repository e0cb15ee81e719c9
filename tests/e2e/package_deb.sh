#!/usr/bin/env bash
# The Debian package as a Debian user gets it:
#   1. Its control fields: the name, version (the changelog's and the
#      project's), architecture, section, priority, a maintainer, a
#      description, and a Depends that names the package of every shared
#      library the programs load, as dpkg -S finds it on this machine.
#   2. Its files: the five programs, stripped; every manual page of man/,
#      compressed with gzip -9n and the same text as the build's; the
#      README, copyright and changelog under share/doc/quorin-tools; quorin's
#      completions when the build made them; nothing else, no empty folder,
#      everything owned by root with the usual modes.
#   3. lintian finds no error (its warnings are listed).
#   4. It installs into a scratch root of dpkg's own (--root, the host's
#      package list copied in so that Depends can be met, no maintainer
#      script run) and removes from it without a file left behind, and the
#      host's dpkg database is the same before and after. The package is
#      never installed on the machine itself: a developer's machine and CI
#      are one machine here.
# The last line, "package_deb: ...", is the deb phase's summary.
#   tests/e2e/package_deb.sh PACKAGE.deb RELEASE_BUILD
set -u
NAME=package_deb
usage="usage: tests/e2e/package_deb.sh PACKAGE.deb RELEASE_BUILD"
package=${1:?$usage}
build=${2:?$usage}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
programs=(tarnex dloaddump maildump acctinfo quorin)

failures=0
fail() {
  echo "FAIL: $NAME: $*" >&2
  failures=$((failures + 1))
}
for tool in dpkg-deb dpkg lintian file readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $NAME: $tool is missing (scripts/ensure-deps.sh deb)" >&2; exit 1; }
done
[ -f "$package" ] || { echo "FAIL: $NAME: no package $package" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# --- 1. The control fields.

field() { dpkg-deb --field "$package" "$1"; }
expect_field() {  # field, value
  local got
  got=$(field "$1")
  [ "$got" = "$2" ] || fail "$1 is \"$got\", not \"$2\""
}
project_version=$(sed -nE 's/^project\([a-z_]+ VERSION ([0-9.]+) .*/\1/p' "$source_dir/CMakeLists.txt")
changelog_version=$(sed -nE '1s/^quorin-tools \(([^)]+)\) .*/\1/p' "$source_dir/packaging/changelog")
[ "$project_version" = "$changelog_version" ] ||
  fail "the project's version $project_version is not the changelog's newest, $changelog_version"
expect_field Package quorin-tools
expect_field Version "$changelog_version"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section utils
expect_field Priority optional
field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' ||
  fail "Maintainer is \"$(field Maintainer)\", not NAME <ADDRESS>"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "the description has no extended text: $description"

depends=$(field Depends)
depended=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | sort -u)
# The package of each library a program names, found by the path the
# loader takes it from: a name alone may also be owned by another
# architecture's package (libc.so.6 by libc6-i386 in /lib32).
library_paths() {  # program
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p')
  ldd "$1" | while read -r soname arrow path _; do
    if [ "$arrow" = "=>" ] && grep -qxF "$soname" <<<"$needed"; then echo "$path"; fi
  done
}
needed_packages=$(
  for program in "${programs[@]}"; do library_paths "$build/$program"; done | sort -u |
    while read -r path; do
      dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null
    done | sed -n 's|^\([^:,]*\)[^ ]*: .*|\1|p' | sort -u)
[ -n "$needed_packages" ] || fail "no package found for the programs' shared libraries"
for needed in $needed_packages; do
  grep -qx "$needed" <<<"$depended" || fail "Depends ($depends) lacks $needed, whose library the programs load"
done

# --- 2. The files.

dpkg-deb -c "$package" >"$WORK/listing" || fail "dpkg-deb cannot list $package"
files=$(awk '$1 !~ /^d/ { print $6 }' "$WORK/listing" | sed 's|^\./||' | sort)
{
  for program in "${programs[@]}"; do echo "usr/bin/$program"; done
  for source in "$source_dir"/man/*.scd; do
    page=$(basename "$source" .scd)
    echo "usr/share/man/man${page##*.}/$page.gz"
  done
  printf 'usr/share/doc/quorin-tools/%s\n' README.md copyright changelog.gz
  [ -f "$build/completions/quorin.bash" ] && echo usr/share/bash-completion/completions/quorin
  [ -f "$build/completions/_quorin" ] && echo usr/share/zsh/vendor-completions/_quorin
  [ -f "$build/completions/quorin.fish" ] && echo usr/share/fish/vendor_completions.d/quorin.fish
} | sort >"$WORK/expected"
diff -u "$WORK/expected" - <<<"$files" >"$WORK/files.diff" ||
  fail "the package's files are not the expected ones (- expected, + in the package):
$(tail -n +3 "$WORK/files.diff")"
awk '$2 != "root/root" { print "  " $6 " is owned by " $2 }' "$WORK/listing" >"$WORK/owners"
[ -s "$WORK/owners" ] && fail "files not owned by root:
$(cat "$WORK/owners")"
awk '
  $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "  " $6 " " $1 }
  $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print "  " $6 " " $1 }
  $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print "  " $6 " " $1 }
  $1 !~ /^[-d]/ { print "  " $6 " " $1 }
' "$WORK/listing" >"$WORK/modes"
[ -s "$WORK/modes" ] && fail "files or folders of unusual modes or kinds:
$(cat "$WORK/modes")"
outside=$(awk '{ print $6 }' "$WORK/listing" | grep -vE '^\./(usr/.*)?$')
[ -z "$outside" ] || fail "the package puts files outside /usr: $outside"

mkdir -p "$WORK/unpacked"
dpkg-deb -x "$package" "$WORK/unpacked" || fail "dpkg-deb cannot unpack $package"
empty=$(find "$WORK/unpacked" -mindepth 1 -type d -empty)
[ -z "$empty" ] || fail "empty folders in the package: ${empty//$WORK\/unpacked/}"
for program in "${programs[@]}"; do
  description=$(file -b "$WORK/unpacked/usr/bin/$program")
  case $description in
    *ELF*", stripped"*) ;;
    *) fail "usr/bin/$program is not a stripped program: $description" ;;
  esac
done
# A gzip header (RFC 1952): flags in byte 3 (8 = a file name follows), the
# time in bytes 4-7, and in byte 8 the 2 that marks the slowest, tightest
# compression (-9).
for compressed in "$WORK"/unpacked/usr/share/man/man*/*.gz "$WORK/unpacked/usr/share/doc/quorin-tools/changelog.gz"; do
  [ -f "$compressed" ] || continue
  shown=${compressed#"$WORK"/unpacked/}
  read -r -a header <<<"$(od -An -tu1 -N10 "$compressed")"
  [ "${header[0]:-}" = 31 ] && [ "${header[1]:-}" = 139 ] || { fail "$shown is not gzip"; continue; }
  (( (header[3] & 8) == 0 )) || fail "$shown keeps a file name in its gzip header (gzip -n)"
  [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] || fail "$shown keeps a time in its gzip header (gzip -n)"
  [ "${header[8]}" = 2 ] || fail "$shown is not compressed with gzip -9"
  gzip -t "$compressed" 2>/dev/null || fail "$shown does not decompress"
done
for source in "$source_dir"/man/*.scd; do
  page=$(basename "$source" .scd)
  packed=$WORK/unpacked/usr/share/man/man${page##*.}/$page.gz
  [ -f "$packed" ] || continue
  zcat "$packed" | cmp -s - "$build/man/$page" || fail "usr/share/man/man${page##*.}/$page.gz is not the build's $page"
done
doc=$WORK/unpacked/usr/share/doc/quorin-tools
if [ -f "$doc/copyright" ]; then
  head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
  for key in Files Copyright License; do
    grep -q "^$key: ." "$doc/copyright" || fail "copyright has no $key field"
  done
  grep -q '@[A-Z_]*@' "$doc/copyright" && fail "copyright keeps a setting's name: $(grep '@[A-Z_]*@' "$doc/copyright")"
fi
if [ -f "$doc/changelog.gz" ]; then
  zcat "$doc/changelog.gz" | head -n 1 | grep -q "^quorin-tools ($changelog_version) " ||
    fail "changelog.gz does not begin with version $changelog_version"
  zcat "$doc/changelog.gz" | grep -q "^ -- $(field Maintainer)  " ||
    fail "changelog.gz is not signed by the package's maintainer, $(field Maintainer)"
fi
cmp -s "$doc/README.md" "$source_dir/README.md" || fail "share/doc/quorin-tools/README.md is not the project's README"

# --- 3. lintian.

lintian --fail-on error "$package" >"$WORK/lintian" 2>"$WORK/lintian.err"
lintian_status=$?
errors=$(grep -c '^E: ' "$WORK/lintian")
warnings=$(grep -c '^W: ' "$WORK/lintian")
if [ "$lintian_status" -ne 0 ] || [ "$errors" -gt 0 ]; then
  fail "lintian (status $lintian_status):
$(cat "$WORK/lintian" "$WORK/lintian.err")"
fi
[ "$warnings" -gt 0 ] && { echo "lintian's warnings:"; grep '^W: ' "$WORK/lintian"; }

# --- 4. Installed into a scratch root and removed from it.

host_status=/var/lib/dpkg/status
host_before=$(md5sum <"$host_status")
scratch=$WORK/root
admin=$scratch/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/available"
# The host's installed packages, to meet Depends; without their file lists
# and triggers nothing of theirs runs or is touched here.
awk -v RS= -v ORS='\n\n' '/\nStatus: install ok installed\n/ && !/\nTriggers-(Pending|Awaited):/' \
  "$host_status" >"$admin/status"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
scratch_dpkg() { "${as_root[@]}" dpkg --root="$scratch" --log="$WORK/dpkg.log" "$@"; }

if ! scratch_dpkg -i "$package" >"$WORK/install.log" 2>&1; then
  fail "dpkg -i into a scratch root failed:
$(cat "$WORK/install.log")"
else
  status=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' quorin-tools 2>&1)
  [ "$status" = "install ok installed $changelog_version" ] || fail "after dpkg -i, quorin-tools is \"$status\""
  for program in "${programs[@]}"; do
    [ -x "$scratch/usr/bin/$program" ] || fail "dpkg -i put no /usr/bin/$program"
  done
  version=$("$scratch/usr/bin/quorin" --version 2>&1)
  [ "$version" = "quorin $changelog_version" ] || fail "the installed quorin --version says \"$version\""
  if ! scratch_dpkg --purge quorin-tools >"$WORK/remove.log" 2>&1; then
    fail "dpkg --purge from the scratch root failed:
$(cat "$WORK/remove.log")"
  else
    status=$(dpkg-query --admindir="$admin" -W -f='${Status}' quorin-tools 2>/dev/null)
    case $status in "" | "unknown ok not-installed" | "purge ok not-installed") ;;
      *) fail "after dpkg --purge, quorin-tools is \"$status\"" ;;
    esac
    left=$(cd "$scratch" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
    [ -z "$left" ] || fail "dpkg --purge left behind: $left"
  fi
fi
[ "$(md5sum <"$host_status")" = "$host_before" ] || fail "the host's dpkg database changed"

if [ "$failures" -gt 0 ]; then
  echo "$NAME: $failures failures" >&2
  exit 1
fi
echo "$NAME: $(basename "$package"); lintian: $errors errors, $warnings warnings"
