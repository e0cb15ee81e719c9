#!/usr/bin/env bash
# Removes what make install put, and says so file by file: every file named
# in the record that make install keeps, RELEASE_BUILD/installed_files.txt
# (CMake's install_manifest.txt as that install wrote it: cpack writes the
# package's own list over CMake's), then the package's documentation folder
# once it is empty. Folders that other programs may share (PREFIX/bin,
# share/man/man1) stay. The record names the files under PREFIX, as they
# are once DESTDIR is copied into place, so each is looked for under DESTDIR.
# A record that names a file outside PREFIX is refused whole, so that an
# uninstall with another PREFIX than the install's removes nothing. The
# record goes with the files.
#   scripts/uninstall.sh RELEASE_BUILD PREFIX     (DESTDIR from the environment)
set -uo pipefail
usage="usage: scripts/uninstall.sh RELEASE_BUILD PREFIX"
build=${1:?$usage}
prefix=${2:?$usage}
prefix=${prefix%/}
destdir=${DESTDIR:-}
destdir=${destdir%/}
root=$destdir$prefix
record=$build/installed_files.txt

if [ ! -f "$record" ]; then
  echo "uninstall: nothing to remove: $record does not exist (no make install from $build, or it was uninstalled)"
  exit 0
fi
mapfile -t files < <(grep -v '^[[:space:]]*$' "$record")
for file in "${files[@]}"; do
  case $file in
    "$prefix"/*) ;;
    *)
      echo "uninstall: $record names $file, which is not under $prefix;" \
           "run make uninstall with the PREFIX (and DESTDIR) of the make install; nothing removed" >&2
      exit 1
      ;;
  esac
done

removed=0 failed=0
for installed in "${files[@]}"; do
  file=$destdir$installed
  if [ -L "$file" ] || [ -f "$file" ]; then
    if rm -f -- "$file"; then
      echo "removed $file"
      removed=$((removed + 1))
    else
      failed=$((failed + 1))
    fi
  elif [ -e "$file" ]; then
    echo "uninstall: left $file: not a regular file, so not what make install put" >&2
  else
    echo "already gone: $file"
  fi
done
doc_dir=$root/share/doc/quorin-tools
if [ -d "$doc_dir" ] && rmdir -- "$doc_dir" 2>/dev/null; then
  echo "removed $doc_dir/"
fi
if [ "$failed" -gt 0 ]; then
  echo "uninstall: removed $removed files under $root; $failed could not be removed (see above)" >&2
  exit 1
fi
rm -f -- "$record"
echo "uninstall: removed $removed files under $root"
